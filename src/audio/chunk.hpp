#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/pcm_format.hpp"

namespace velmora {

inline constexpr std::size_t HUB_CAPACITY = 128;
inline constexpr std::size_t CHUNK_QUEUE_CAPACITY = 64;

// 20 ms of interleaved stereo f32le PCM. Immutable once made: the hub hands the same
// buffer to every receiver, so a receiver's "copy" is a reference.
using PcmBytes = std::vector<std::byte>;
using PcmChunk = std::shared_ptr<const PcmBytes>;

inline PcmChunk make_chunk(PcmBytes bytes) { return std::make_shared<const PcmBytes>(std::move(bytes)); }

}  // namespace velmora
