/*
 * Converts incoming device blocks frame by frame to stereo float pairs and appends them under a
 * mutex to one growing buffer, cutting a chunk off its front and passing it to the handler
 * whenever CHUNK_BYTES are reached.
 */
#include "audio/sources/device_chunker.hpp"

#include <cstring>

namespace velmora {

DeviceChunker::DeviceChunker(SampleFormat format, unsigned channels, ChunkHandler on_chunk)
    : format_(format), channels_(channels), on_chunk_(std::move(on_chunk)) {
    // The buffer is cut as soon as it reaches CHUNK_BYTES, so it never outgrows this reserve.
    buffer_.reserve(2 * CHUNK_BYTES);
}

void DeviceChunker::on_device_data(std::span<const std::byte> samples) {
    if (channels_ == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    for_each_stereo_frame(samples, format_, channels_, [this](float left, float right) { append_frame(left, right); });
}

void DeviceChunker::append_frame(float left, float right) {
    std::byte frame[BYTES_PER_FRAME];
    std::memcpy(frame, &left, sizeof left);
    std::memcpy(frame + sizeof left, &right, sizeof right);
    buffer_.insert(buffer_.end(), std::begin(frame), std::end(frame));
    // Checked after every 8-byte frame, so the buffer lands on exactly 7680 bytes: for example
    // 7672 + 8 = 7680, one chunk is cut and 0 bytes stay.
    if (buffer_.size() >= CHUNK_BYTES) {
        PcmBytes chunk(buffer_.begin(), buffer_.begin() + CHUNK_BYTES);
        buffer_.erase(buffer_.begin(), buffer_.begin() + CHUNK_BYTES);
        // The handler runs while mutex_ is held, so it must not call buffered_bytes.
        on_chunk_(std::move(chunk));
    }
}

std::size_t DeviceChunker::buffered_bytes() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

}  // namespace velmora
