#include "listen/arrival_stats.hpp"

#include <cmath>

#include "core/statistics.hpp"

namespace velmora {

void ArrivalStats::record(Clock::time_point arrival) {
    ++chunks_;
    if (previous_) {
        const auto interval = arrival - *previous_;
        const double deviation_ms = std::chrono::duration<double, std::milli>(interval - chunk_duration_).count();
        jitter_ms_.push_back(std::fabs(deviation_ms));
        // Later than the slot after next: at least one chunk's worth of audio was missing
        // for a while.
        if (interval > 2 * chunk_duration_) {
            ++gaps_;
        }
    }
    previous_ = arrival;
}

ArrivalReport ArrivalStats::take_report() {
    ArrivalReport report;
    report.chunks = chunks_;
    report.gaps = gaps_;
    report.jitter_p50_ms = percentile(jitter_ms_, 50);
    report.jitter_p99_ms = percentile(jitter_ms_, 99);
    chunks_ = 0;
    gaps_ = 0;
    jitter_ms_.clear();
    return report;
}

}  // namespace velmora
