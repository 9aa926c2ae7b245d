#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// What one period of arrivals looked like.
struct ArrivalReport {
    std::uint64_t chunks = 0;  // the audio received, in 20 ms chunks, whatever the messages held
    std::uint64_t gaps = 0;    // arrivals more than a chunk later than the previous message's audio lasted
    double jitter_p50_ms = 0;  // |inter-arrival time - the previous message's length|, median
    double jitter_p99_ms = 0;
};

// Collects the arrivals between two reports. What it keeps is bounded: a listener that never
// asks for a report (no --stats) runs for days, and a sender may flood it with tiny messages;
// past its room the oldest times give way.
class ArrivalStats {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t JITTER_ROOM = 4096;

    ArrivalStats();

    // A message of `frames` frames came at `arrival`.
    void record(Clock::time_point arrival, std::size_t frames);

    // The figures since the last report; starts the next period.
    ArrivalReport take_report();

private:
    std::optional<Clock::time_point> previous_;
    double previous_ms_ = 0;         // how long the previous message's audio lasts
    std::vector<double> jitter_ms_;  // a ring of JITTER_ROOM, filled up to jitter_count_
    std::size_t jitter_next_ = 0;
    std::size_t jitter_count_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t gaps_ = 0;
};

}  // namespace velmora
