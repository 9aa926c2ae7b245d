#pragma once

// What a listener that keeps time with the sender reads: the answer of /clock and the timing
// messages of /ws?timing=1, accepted only in their exact compact form.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::test {

// The steady clock in microseconds, read by the test itself: on one machine the same clock
// the sender tells.
std::uint64_t steady_now_us();

// N of `{"clockUs":N}`.
std::optional<std::uint64_t> parse_clock_answer(std::string_view text);

struct TimingFields {
    std::uint64_t chunk = 0;
    std::uint64_t clock_us = 0;
};

// SEQ and T of `{"type":"timing","chunk":SEQ,"clockUs":T}`.
std::optional<TimingFields> parse_timing_message(std::string_view text);

}  // namespace velmora::test
