#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace velmora {

// What a sender tells a listener that asked for timing, in a text message before each chunk:
// the chunk's place in the sender's stream and the sender's clock when the chunk was
// published there.
struct ChunkTiming {
    std::uint64_t chunk = 0;
    std::uint64_t clock_us = 0;

    bool operator==(const ChunkTiming&) const = default;
};

// {"type":"timing","chunk":N,"clockUs":N}; other fields are ignored. A refusal shows the
// message escaped and cut (it came from the network).
Result<ChunkTiming> parse_chunk_timing(std::string_view message);

// The sender's clock in microseconds from the body of its /clock answer, {"clockUs":N}.
Result<std::uint64_t> parse_clock_answer(std::string_view body);

}  // namespace velmora
