#include "listen/arrival_stats.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

void ArrivalStats::record(Clock::time_point arrival) {
    ++chunks_;
    if (previous_) {
        const auto interval = arrival - *previous_;
        const double deviation_ms =
            std::chrono::duration<double, std::milli>(interval - chunk_duration_).count();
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

double percentile(std::vector<double>& values, double p) {
    if (values.empty()) {
        return 0;
    }
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, values.size()) - 1;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

}  // namespace velmora
