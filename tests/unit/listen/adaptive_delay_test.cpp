// The delay follows the lateness of the chunks: fixed patterns of arrivals, replayed on a
// clock of the test's own, and the direction the delay takes.

#include "listen/adaptive_delay.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = AdaptiveDelay::Clock;

// Arrivals of 20 ms chunks; a stall holds chunks back and lets them all come at its end.
class Link {
public:
    explicit Link(AdaptiveDelay& delay) : delay_(delay) {}

    void calm(std::chrono::milliseconds length) {
        for (auto end = due_ + length; due_ < end; due_ += 20ms) {
            now_ = due_;
            delay_.chunk_arrived(now_);
        }
    }
    void stall(std::chrono::milliseconds length) {
        now_ = due_ + length;
        for (; due_ <= now_; due_ += 20ms) {
            delay_.chunk_arrived(now_);
        }
    }
    void pause(std::chrono::milliseconds length) { due_ += length; }
    Clock::time_point now() const { return now_; }

private:
    AdaptiveDelay& delay_;
    Clock::time_point due_{Clock::time_point{} + 1h};
    Clock::time_point now_{due_};
};

constexpr auto BLOCK = 10ms;

TEST(AdaptiveDelay, OnACalmLinkItStaysAtTheFloorOrAChunkAndABlock) {
    struct Case {
        std::chrono::milliseconds floor, block, expected;
    };
    for (const auto& [floor, block, expected] :
         {Case{20ms, 10ms, 30ms}, Case{20ms, 5ms, 25ms}, Case{30ms, 5ms, 30ms}, Case{60ms, 10ms, 60ms}}) {
        AdaptiveDelay delay(floor, block, false);
        Link link(delay);
        link.calm(30s);
        EXPECT_EQ(delay.target(), expected) << floor.count() << " " << block.count();
    }
}

TEST(AdaptiveDelay, ALateBurstRaisesItAtOnceAndCalmBringsItBackWithinSeconds) {
    AdaptiveDelay delay(30ms, BLOCK, false);
    Link link(delay);
    link.calm(10s);
    link.stall(120ms);
    // The buffer must last from one chunk to the next, 20 ms and the stall, beside the block.
    EXPECT_GE(delay.target(), 150ms);
    const auto raised = delay.target();

    link.calm(4s);  // the stall is still in the window
    EXPECT_EQ(delay.target(), raised);
    auto previous = delay.target();
    for (int second = 0; second < 20; ++second) {
        link.calm(1s);
        EXPECT_LE(delay.target(), previous) << "it only comes down once calm";
        previous = delay.target();
    }
    EXPECT_EQ(delay.target(), 30ms);
}

TEST(AdaptiveDelay, RepeatedBurstsKeepItUpAndRunningDryAddsAChunk) {
    AdaptiveDelay delay(30ms, BLOCK, false);
    Link link(delay);
    for (int burst = 0; burst < 5; ++burst) {
        link.calm(3s);
        link.stall(80ms);
    }
    link.calm(3s);
    EXPECT_GE(delay.target(), 110ms);

    const auto before = delay.target();
    delay.ran_dry(link.now());
    EXPECT_EQ(delay.target(), before + 20ms);
    link.calm(4s);
    EXPECT_GE(delay.target(), before + 20ms) << "held after running dry";
}

TEST(AdaptiveDelay, APauseInTheStreamIsNoLateness) {
    AdaptiveDelay delay(30ms, BLOCK, false);
    Link link(delay);
    link.calm(2s);
    link.pause(3s);  // the PC played nothing: the sender sent nothing
    link.calm(2s);
    EXPECT_EQ(delay.target(), 30ms);
}

TEST(AdaptiveDelay, AFixedDelayNeverMoves) {
    AdaptiveDelay delay(40ms, BLOCK, true);
    Link link(delay);
    link.calm(2s);
    link.stall(150ms);
    delay.ran_dry(link.now());
    link.calm(2s);
    EXPECT_EQ(delay.target(), 40ms);
}

}  // namespace
}  // namespace velmora
