#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What one second of arrivals looked like.
struct ArrivalReport {
    std::uint64_t chunks = 0;
    std::uint64_t gaps = 0;    // arrivals more than one chunk later than the previous one's slot
    double jitter_p50_ms = 0;  // |inter-arrival time - chunk duration|, median
    double jitter_p99_ms = 0;
};

// Collects the arrival times of the chunks between two reports.
class ArrivalStats {
public:
    using Clock = std::chrono::steady_clock;

    explicit ArrivalStats(std::chrono::microseconds chunk_duration) : chunk_duration_(chunk_duration) {}

    void record(Clock::time_point arrival);

    // The figures since the last report; starts the next period.
    ArrivalReport take_report();

private:
    std::chrono::microseconds chunk_duration_;
    std::optional<Clock::time_point> previous_;
    std::vector<double> jitter_ms_;
    std::uint64_t chunks_ = 0;
    std::uint64_t gaps_ = 0;
};

}  // namespace velmora
