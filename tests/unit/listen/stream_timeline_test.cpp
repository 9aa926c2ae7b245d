#include "listen/stream_timeline.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(StreamTimeline, TheEarliestChunkForItsPlaceSetsTheAnchor) {
    StreamTimeline timeline;
    EXPECT_FALSE(timeline.anchor_ms());
    // Chunk 100 published at 2000 ms on time; its neighbours late by a busy sender's few ms.
    EXPECT_FALSE(timeline.add(99, 1983));
    EXPECT_DOUBLE_EQ(*timeline.anchor_ms(), 3);
    EXPECT_FALSE(timeline.add(100, 2000));
    EXPECT_FALSE(timeline.add(101, 2027));
    EXPECT_FALSE(timeline.add(102, 2049));  // a burst 9 ms late: waited out
    EXPECT_DOUBLE_EQ(*timeline.anchor_ms(), 0);
}

TEST(StreamTimeline, TheAnchorFollowsTheLatestFiveSeconds) {
    StreamTimeline timeline;
    timeline.add(0, 0);
    // The capture's clock runs slow against the sender's: each chunk 1 us later than the last.
    for (std::uint64_t chunk = 1; chunk < 1000; ++chunk) {
        timeline.add(chunk, static_cast<double>(chunk) * 20.001);
    }
    EXPECT_NEAR(*timeline.anchor_ms(), (1000 - StreamTimeline::WINDOW_CHUNKS) * 0.001, 1e-6);
}

TEST(StreamTimeline, AStreamThatPausedOrStartedAgainStartsANewTimeline) {
    StreamTimeline timeline;
    for (std::uint64_t chunk = 0; chunk < 10; ++chunk) {
        timeline.add(chunk, static_cast<double>(chunk) * 20);
    }
    // The PC went quiet for 3 s; the next chunk follows the last in the stream.
    EXPECT_TRUE(timeline.add(10, 3200));
    EXPECT_DOUBLE_EQ(*timeline.anchor_ms(), 3000);
    EXPECT_FALSE(timeline.add(11, 3220));
    // Places that go backwards belong to another stream.
    EXPECT_TRUE(timeline.add(5, 4000));
    EXPECT_DOUBLE_EQ(*timeline.anchor_ms(), 3900);
}

}  // namespace
}  // namespace velmora
