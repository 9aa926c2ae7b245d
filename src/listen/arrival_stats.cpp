/*
 * Tallies arrivals between reports: each record adds frames and, from the second message on,
 * compares the time since the previous arrival with the previous message's audio length, keeping
 * the difference as jitter and counting gaps; take_report sums up and clears, leaving the last
 * arrival in place so the next period's first interval still counts.
 */
#include "listen/arrival_stats.hpp"

#include <algorithm>
#include <cmath>

#include "audio/pcm_format.hpp"
#include "core/statistics.hpp"

namespace velmora {
namespace {

constexpr double FRAMES_PER_MS = SAMPLE_RATE / 1000.0;
constexpr double CHUNK_DURATION_MS = CHUNK_MS;

}  // namespace

ArrivalStats::ArrivalStats() : jitter_ms_(JITTER_ROOM) {}

void ArrivalStats::record(Clock::time_point arrival, std::size_t frames) {
    frames_ += frames;
    if (previous_) {
        const double interval_ms = std::chrono::duration<double, std::milli>(arrival - *previous_).count();
        jitter_ms_[jitter_next_] = std::fabs(interval_ms - previous_ms_);
        jitter_next_ = (jitter_next_ + 1) % JITTER_ROOM;
        jitter_count_ = std::min(jitter_count_ + 1, JITTER_ROOM);
        // More than a chunk after the previous message's audio ran out: at least a chunk's
        // worth of audio was missing for a while.
        if (interval_ms > previous_ms_ + CHUNK_DURATION_MS) {
            // Example with 20 ms chunks: after a 20 ms message, an arrival 41 ms later is a gap
            // with jitter 21, while one 40 ms later is not a gap.
            ++gaps_;
        }
    }
    previous_ = arrival;
    previous_ms_ = static_cast<double>(frames) / FRAMES_PER_MS;
}

ArrivalReport ArrivalStats::take_report() {
    const std::vector<double> jitter(jitter_ms_.begin(),
                                     jitter_ms_.begin() + static_cast<std::ptrdiff_t>(jitter_count_));
    ArrivalReport report;
    report.chunks = frames_ / CHUNK_FRAMES;
    report.gaps = gaps_;
    report.jitter_p50_ms = percentile(jitter, 50);
    report.jitter_p99_ms = percentile(jitter, 99);
    frames_ %= CHUNK_FRAMES;
    gaps_ = 0;
    jitter_next_ = jitter_count_ = 0;
    return report;
}

}  // namespace velmora
