/*
 * Computes the peak and RMS level of one chunk of float samples and feeds them, with the chunk's
 * byte size, into the shared statistics record.
 */
#include "audio/chunk_stats.hpp"

#include <cmath>
#include <cstring>

namespace velmora {

ChunkLevels compute_levels(std::span<const std::byte> bytes) noexcept {
    // Integer division drops a trailing partial sample: 10 bytes give 2 samples.
    const std::size_t samples = bytes.size() / sizeof(float);
    if (samples == 0) {
        return {};
    }
    float peak = 0.0f;
    double sum = 0.0;
    const std::byte* cursor = bytes.data();
    for (std::size_t i = 0; i < samples; ++i, cursor += sizeof(float)) {
        float sample;
        // memcpy reads each sample whatever the buffer's alignment.
        std::memcpy(&sample, cursor, sizeof sample);  // hosts are little-endian, like the stream
        const float magnitude = std::fabs(sample);
        if (magnitude > peak) {  // false for NaN
            peak = magnitude;
        }
        const float square = sample * sample;
        sum += static_cast<double>(square);
    }
    // Example: samples 0.5 and -0.5 give sum 0.5, mean 0.25, rms 0.5.
    const double rms = std::sqrt(sum / static_cast<double>(samples));
    return {peak, static_cast<float>(rms)};
}

void record_chunk_stats(AudioStats& stats, std::span<const std::byte> bytes) {
    const ChunkLevels levels = compute_levels(bytes);
    // The byte count recorded is the whole span, partial sample included.
    stats.record_chunk(bytes.size(), levels.peak, levels.rms);
}

}  // namespace velmora
