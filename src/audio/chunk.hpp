#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::uint16_t CHANNELS = 2;
inline constexpr std::uint64_t CHUNK_MS = 20;
inline constexpr std::size_t CHUNK_FRAMES = 960;
inline constexpr std::size_t BYTES_PER_FRAME = 8;  // two little-endian f32 samples
inline constexpr std::size_t CHUNK_BYTES = CHUNK_FRAMES * BYTES_PER_FRAME;  // 7680
inline constexpr std::size_t HUB_CAPACITY = 128;
inline constexpr std::size_t CHUNK_QUEUE_CAPACITY = 64;

// 20 ms of interleaved stereo f32le PCM. Immutable once made: the hub hands the same
// buffer to every receiver, so a receiver's "copy" is a reference.
using PcmBytes = std::vector<std::byte>;
using PcmChunk = std::shared_ptr<const PcmBytes>;

inline PcmChunk make_chunk(PcmBytes bytes) {
    return std::make_shared<const PcmBytes>(std::move(bytes));
}

}  // namespace velmora
