#include "listen/jitter_buffer.hpp"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Mono makes the arithmetic readable; stereo is covered by the torn-frame case.
std::vector<float> ramp(float first, std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(JitterBuffer, PlaysSilenceUntilTheTargetIsReachedThenInOrder) {
    JitterBuffer buffer(1, 4, 100);
    std::vector<float> out(2);
    buffer.push(ramp(1, 3));
    EXPECT_EQ(buffer.pull(out), 0u);
    EXPECT_EQ(out, (std::vector<float>{0, 0}));
    buffer.push(ramp(4, 1));
    EXPECT_EQ(buffer.pull(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{1, 2}));
    EXPECT_EQ(buffer.pull(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{3, 4}));
    EXPECT_EQ(buffer.underruns(), 0u);
}

TEST(JitterBuffer, RunningDryCountsAnUnderrunAndWaitsForTheTargetAgain) {
    JitterBuffer buffer(1, 2, 100);
    std::vector<float> out(3);
    buffer.push(ramp(1, 2));
    EXPECT_EQ(buffer.pull(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 0}));
    EXPECT_EQ(buffer.underruns(), 1u);
    buffer.push(ramp(3, 1));
    EXPECT_EQ(buffer.pull(out), 0u);  // below the target again: silence, no second count
    EXPECT_EQ(buffer.underruns(), 1u);
    buffer.push(ramp(4, 3));
    EXPECT_EQ(buffer.pull(out), 3u);
    EXPECT_EQ(out, (std::vector<float>{3, 4, 5}));
}

TEST(JitterBuffer, PastTheHighWaterTheOldestAreDroppedDownToTheTarget) {
    JitterBuffer buffer(1, 3, 5);
    buffer.push(ramp(1, 5));
    EXPECT_EQ(buffer.overruns(), 0u);
    buffer.push(ramp(6, 2));
    EXPECT_EQ(buffer.overruns(), 1u);
    EXPECT_EQ(buffer.dropped_frames(), 4u);
    EXPECT_EQ(buffer.buffered_frames(), 3u);
    std::vector<float> out(3);
    EXPECT_EQ(buffer.pull(out), 3u);
    EXPECT_EQ(out, (std::vector<float>{5, 6, 7}));  // the newest audio survives
}

TEST(JitterBuffer, AboveItsTargetItPlaysFasterWithoutACutUntilBackAtIt) {
    // A target of 20 ms and 200 ms waiting (a burst after a stall): a ramp, so every output step
    // shows how far the playback moved.
    JitterBuffer buffer(1, 960, 48000);
    buffer.push(ramp(0, 9600));
    std::vector<float> out(480);
    float last = -1.01f;
    for (int block = 0; block < 2000 && buffer.buffered_frames() > 960; ++block) {
        ASSERT_EQ(buffer.pull(out), 480u);
        for (const float value : out) {
            EXPECT_NEAR(value - last, 1.01f, 0.01f) << "a cut, not a faster play";
            last = value;
        }
    }
    EXPECT_LE(buffer.buffered_frames(), 960u);
    EXPECT_EQ(buffer.dropped_frames(), 0u);
    EXPECT_EQ(buffer.underruns(), 0u);
    // Back at the target, it plays at the normal rate again.
    ASSERT_EQ(buffer.pull(out), 480u);
    EXPECT_FLOAT_EQ(out[1] - out[0], 1.0f);
}

TEST(JitterBuffer, WithinAFewMillisecondsOfItsTargetAfterAChunkItPlaysAtTheNormalRate) {
    // 20 ms chunks against a 30 ms target: just after each chunk 30 to 34 ms wait, inside the
    // slack, so nothing is played faster even though up to a chunk more waits in between.
    JitterBuffer buffer(1, 1440, 48000);
    buffer.push(ramp(0, 1440 + 192));
    std::vector<float> out(240);
    for (int chunk = 0; chunk < 50; ++chunk) {
        for (int block = 0; block < 4; ++block) {
            ASSERT_EQ(buffer.pull(out), 240u);
            EXPECT_FLOAT_EQ(out[239] - out[0], 239.0f) << "chunk " << chunk;
        }
        const auto next = out[239] + 1 + static_cast<float>(buffer.buffered_frames());
        buffer.push(ramp(next, 960));
    }
    EXPECT_EQ(buffer.underruns(), 0u);
}

TEST(JitterBuffer, ANewTargetMovesTheHighWaterWithIt) {
    JitterBuffer buffer(1, 3, 5);
    buffer.set_target(10);
    EXPECT_EQ(buffer.target_frames(), 10u);
    buffer.push(ramp(1, 12));  // within the target and the same distance of 2 above it
    EXPECT_EQ(buffer.overruns(), 0u);
    buffer.push(ramp(13, 1));
    EXPECT_EQ(buffer.overruns(), 1u);
    EXPECT_EQ(buffer.buffered_frames(), 10u);
}

TEST(JitterBuffer, KeepsWholeFramesSoChannelsNeverSwap) {
    JitterBuffer buffer(2, 1, 100);
    buffer.push(std::vector<float>{1, -1, 2, -2, 3});  // a torn last frame
    EXPECT_EQ(buffer.buffered_frames(), 2u);
    std::vector<float> out(6);
    EXPECT_EQ(buffer.pull(out), 2u);
    EXPECT_EQ(out, (std::vector<float>{1, -1, 2, -2, 0, 0}));
}

TEST(JitterBuffer, ALongRunReusesItsStorage) {
    JitterBuffer buffer(2, 960, 960 * 12);
    std::vector<float> chunk(1920, 0.25f);
    std::vector<float> out(960);
    std::size_t played = 0;
    for (int i = 0; i < 5000; ++i) {
        buffer.push(chunk);
        played += buffer.pull(out);
        played += buffer.pull(out);
    }
    EXPECT_EQ(buffer.overruns(), 0u);
    EXPECT_EQ(buffer.underruns(), 0u);
    EXPECT_EQ(played + buffer.buffered_frames(), 5000u * 960u);
}

}  // namespace
}  // namespace velmora
