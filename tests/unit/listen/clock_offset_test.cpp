#include "listen/clock_offset.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A sender whose clock is 5000 ms ahead; each reading's answer left the sender `there_ms` after
// the request left and came back `back_ms` later.
ClockReading reading_at(double sent_ms, double there_ms, double back_ms) {
    return {sent_ms, sent_ms + there_ms + 5000, sent_ms + there_ms + back_ms};
}

TEST(ClockOffset, TheShortestRoundTripAmongTheLatestGivesTheOffset) {
    ClockOffsetEstimator clock;
    EXPECT_FALSE(clock.estimate());
    clock.add(reading_at(0, 30, 2));  // waited 30 ms in a queue on the way there
    EXPECT_DOUBLE_EQ(clock.estimate()->offset_ms, 5014);
    clock.add(reading_at(100, 1, 1));  // a quiet link: exact
    clock.add(reading_at(200, 2, 40));
    EXPECT_DOUBLE_EQ(clock.estimate()->offset_ms, 5000);
    EXPECT_DOUBLE_EQ(clock.estimate()->round_trip_ms, 2);
}

TEST(ClockOffset, OldReadingsGiveWayToNewOnes) {
    ClockOffsetEstimator clock;
    clock.add(reading_at(0, 0.5, 0.5));
    // The sender's clock then runs 3 ms further ahead (two clocks drifting apart), read over a
    // slower link: once the good old reading is no longer among the latest, the new offset holds.
    for (std::size_t i = 1; i <= ClockOffsetEstimator::KEPT_READINGS; ++i) {
        const double sent = 1000.0 * static_cast<double>(i);
        clock.add({sent, sent + 4 + 5003, sent + 8});
        EXPECT_DOUBLE_EQ(clock.estimate()->offset_ms, i < ClockOffsetEstimator::KEPT_READINGS ? 5000 : 5003) << i;
    }
}

TEST(ClockOffset, AReadingThatEndsBeforeItStartsIsIgnored) {
    ClockOffsetEstimator clock;
    clock.add({100, 5100, 99});
    EXPECT_FALSE(clock.estimate());
}

}  // namespace
}  // namespace velmora
