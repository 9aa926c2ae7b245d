#include "listen/scheduled_buffer.hpp"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Mono, each frame holding its own place in the stream.
std::vector<float> places(std::uint64_t first, std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), static_cast<float>(first));
    return values;
}

std::vector<float> read(const ScheduledBuffer& buffer, double position, double step, std::size_t frames) {
    std::vector<float> out(frames, -1);
    buffer.read(position, step, out);
    return out;
}

TEST(ScheduledBuffer, PlaysEachFrameAtItsPlaceAndSilenceWhereNoneCame) {
    ScheduledBuffer buffer(1, 100);
    buffer.push(10, places(10, 4));
    buffer.push(16, places(16, 2));  // 14 and 15 never came
    EXPECT_EQ(read(buffer, 8, 1, 11), (std::vector<float>{0, 0, 10, 11, 12, 13, 0, 0, 16, 17, 0}));
    std::vector<float> out(4);
    EXPECT_EQ(buffer.read(12, 1, out), 4u);  // the silence in place of a lost chunk is its place
}

TEST(ScheduledBuffer, BetweenFramesAndAtAnotherPaceItInterpolates) {
    ScheduledBuffer buffer(2, 100);
    std::vector<float> stereo;
    for (int frame = 0; frame < 8; ++frame) {
        stereo.push_back(static_cast<float>(frame));
        stereo.push_back(static_cast<float>(-frame));
    }
    buffer.push(100, stereo);
    std::vector<float> out(6);
    EXPECT_EQ(buffer.read(101.5, 1.25, out), 3u);
    EXPECT_EQ(out, (std::vector<float>{1.5f, -1.5f, 2.75f, -2.75f, 4.0f, -4.0f}));
}

TEST(ScheduledBuffer, WhatIsHeldOrPassedStaysAsItIs) {
    ScheduledBuffer buffer(1, 100);
    buffer.push(0, places(0, 6));
    buffer.push(3, std::vector<float>(6, 99));  // overlaps 3 to 5: only 6 to 8 are new
    EXPECT_EQ(read(buffer, 2, 1, 8), (std::vector<float>{2, 3, 4, 5, 99, 99, 99, 0}));
    buffer.discard_before(4);
    EXPECT_EQ(read(buffer, 2, 1, 4), (std::vector<float>{0, 0, 4, 5}));
    EXPECT_EQ(buffer.begin(), 4u);
}

TEST(ScheduledBuffer, ItHoldsTheNewestFramesUpToItsCapacity) {
    ScheduledBuffer buffer(1, 10);
    buffer.push(0, places(0, 8));
    buffer.push(8, places(8, 8));
    EXPECT_EQ(buffer.begin(), 6u);
    EXPECT_EQ(read(buffer, 4, 1, 5), (std::vector<float>{0, 0, 6, 7, 8}));
    // A gap longer than the buffer: only what comes after it is held.
    buffer.push(1000, places(1000, 2));
    EXPECT_EQ(buffer.begin(), 1000u);
    EXPECT_EQ(read(buffer, 999, 1, 4), (std::vector<float>{0, 1000, 1001, 0}));
}

}  // namespace
}  // namespace velmora
