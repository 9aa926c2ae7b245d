// The arrival figures of --stats: jitter and gaps per period, audio counted by its length, and
// a bounded record however long nobody asks for a report.

#include "listen/arrival_stats.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = ArrivalStats::Clock;

TEST(ArrivalStats, JitterAndGapsOfOneSecond) {
    ArrivalStats stats;
    const auto t = Clock::time_point{};
    // 20 ms apart, one 3 ms late (and the next 3 ms early after it), then a 60 ms hole.
    for (int offset_ms : {0, 20, 43, 60, 80, 140, 160}) {
        stats.record(t + std::chrono::milliseconds(offset_ms), 960);
    }
    const ArrivalReport report = stats.take_report();
    EXPECT_EQ(report.chunks, 7u);
    EXPECT_EQ(report.gaps, 1u);
    EXPECT_DOUBLE_EQ(report.jitter_p50_ms, 0.0);
    EXPECT_DOUBLE_EQ(report.jitter_p99_ms, 40.0);
    const ArrivalReport next = stats.take_report();
    EXPECT_EQ(next.chunks, 0u);
    EXPECT_DOUBLE_EQ(next.jitter_p99_ms, 0.0);
}

TEST(ArrivalStats, AudioCountsByItsLengthNotByMessages) {
    struct Case {
        std::size_t frames;
        std::chrono::nanoseconds every;
        int messages;
        std::uint64_t chunks;
    };
    for (const auto& c : {Case{480, 10ms, 100, 50}, Case{1, 20833ns, 960, 1}, Case{0, 20ms, 50, 0}}) {
        SCOPED_TRACE(c.frames);
        ArrivalStats stats;
        for (int i = 0; i < c.messages; ++i) {
            stats.record(Clock::time_point{} + i * c.every, c.frames);
        }
        const ArrivalReport report = stats.take_report();
        EXPECT_EQ(report.chunks, c.chunks);
        if (c.frames > 0) {
            EXPECT_EQ(report.gaps, 0u) << "messages at the pace of their audio";
            EXPECT_LT(report.jitter_p99_ms, 0.01);
        }
    }
}

TEST(ArrivalStats, WithoutReportsOnlyTheLatestArrivalsAreKept) {
    ArrivalStats stats;
    auto at = Clock::time_point{};
    // A day's worth of arrivals would be millions; a hundred thousand late ones, then a calm
    // room's worth: the figures are the calm ones.
    for (int i = 0; i < 100000; ++i) {
        stats.record(at += 60ms, 960);
    }
    for (std::size_t i = 0; i < ArrivalStats::JITTER_ROOM + 1; ++i) {
        stats.record(at += 20ms, 960);
    }
    const ArrivalReport report = stats.take_report();
    EXPECT_DOUBLE_EQ(report.jitter_p99_ms, 0.0);
    EXPECT_EQ(report.chunks, 100000u + ArrivalStats::JITTER_ROOM + 1);
}

}  // namespace
}  // namespace velmora
