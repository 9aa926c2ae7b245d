#pragma once

#include <cstddef>
#include <span>

#include "audio/audio_stats.hpp"

namespace velmora {

// The levels of one chunk of f32le samples (both channels together, in buffer order).
struct ChunkLevels {
    float peak = 0.0f;
    float rms = 0.0f;
};

// Peak: the largest |sample| (a NaN sample leaves it unchanged). RMS: each square taken in
// f32, summed in f64 in buffer order, root in f64, narrowed to f32. A trailing partial
// sample is ignored; no whole sample gives 0 and 0.
ChunkLevels compute_levels(std::span<const std::byte> bytes) noexcept;

// The per-chunk statistics step every source runs before handing a chunk to the queue:
// one more chunk, its bytes, and its levels as the latest.
void record_chunk_stats(AudioStats& stats, std::span<const std::byte> bytes);

}  // namespace velmora
