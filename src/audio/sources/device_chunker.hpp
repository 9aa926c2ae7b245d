#pragma once

#include <functional>
#include <mutex>
#include <span>

#include "audio/chunk.hpp"
#include "audio/sources/sample_conversion.hpp"

namespace velmora {

// Turns the device's callback blocks (any size, the device's format and channel count) into
// 7680-byte chunks of stereo f32le, in order, without gaps. Called on the audio library's
// thread; the lock only guards against a library that calls from more than one.
class DeviceChunker {
public:
    using ChunkHandler = std::function<void(PcmBytes chunk)>;

    DeviceChunker(SampleFormat format, unsigned channels, ChunkHandler on_chunk);

    // The data callback: converts every frame and hands over each chunk as soon as it is full.
    void on_device_data(std::span<const std::byte> samples);

    // Bytes waiting for the next chunk (always fewer than CHUNK_BYTES between calls).
    std::size_t buffered_bytes() const;

private:
    void append_frame(float left, float right);

    SampleFormat format_;
    unsigned channels_;
    ChunkHandler on_chunk_;
    mutable std::mutex mutex_;
    PcmBytes buffer_;
};

}  // namespace velmora
