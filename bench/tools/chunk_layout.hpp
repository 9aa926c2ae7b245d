#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>

#include "audio/pcm_format.hpp"

namespace velmora::bench {

inline constexpr std::int64_t CHUNK_PERIOD_NS = 20'000'000;

// Every fed chunk starts with two little-endian u64: the CLOCK_MONOTONIC time the chunk was
// handed to write(), then its sequence number. The sender passes chunks through unchanged, so
// a receiver can compute the delay and spot gaps; the rest of the chunk is a fixed pattern.
inline constexpr std::size_t STAMP_OFFSET = 0;
inline constexpr std::size_t SEQUENCE_OFFSET = 8;
inline constexpr std::size_t STAMPED_PREFIX = 16;

inline std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline void put_u64_le(std::uint8_t* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint64_t get_u64_le(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

inline void fill_chunk_pattern(std::span<std::uint8_t> chunk) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    }
}

inline void stamp_chunk(std::span<std::uint8_t> chunk, std::int64_t stamp_ns, std::uint64_t sequence) {
    put_u64_le(chunk.data() + STAMP_OFFSET, static_cast<std::uint64_t>(stamp_ns));
    put_u64_le(chunk.data() + SEQUENCE_OFFSET, sequence);
}

}  // namespace velmora::bench
