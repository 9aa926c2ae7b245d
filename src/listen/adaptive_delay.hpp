#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace velmora {

// The delay the jitter buffer keeps: how much audio waits just after a chunk comes in. Every
// chunk holds 20 ms, so on a calm link they come 20 ms apart and the buffer needs a chunk and
// the output's block to last until the next one. A chunk's lateness is how far it comes behind
// the earliest schedule seen in the last few seconds; the buffer needs that much more, and a
// quarter more again for what the window has not shown yet. The delay is never below `floor`,
// rises at once (on a late chunk, and by a chunk more when the buffer ran dry anyway) and comes
// down slowly, some milliseconds a second, once the late chunks have left the window.
// With `fixed`, the delay is the floor and never moves. Times come from the caller, so a test
// can replay any pattern of arrivals.
class AdaptiveDelay {
public:
    using Clock = std::chrono::steady_clock;

    // `output_block`: what the output takes at a time.
    AdaptiveDelay(std::chrono::milliseconds floor, std::chrono::milliseconds output_block, bool fixed);

    void chunk_arrived(Clock::time_point at);
    // The buffer ran dry at `at`: what the arrivals showed was not enough.
    void ran_dry(Clock::time_point at);

    std::chrono::milliseconds target() const noexcept { return target_; }

private:
    struct Arrival {
        Clock::time_point at;
        Clock::duration offset;  // arrival less the chunk's place in an even 20 ms schedule
    };

    std::chrono::milliseconds wanted() const;
    void settle(Clock::time_point at);

    std::chrono::milliseconds lowest_;  // a chunk and an output block: a calm link's need
    std::chrono::milliseconds floor_;   // never below lowest_ unless fixed
    bool fixed_;
    std::chrono::milliseconds target_;
    std::deque<Arrival> window_;  // never empty after the first arrival
    Clock::time_point origin_{};  // where the even schedule starts
    std::uint64_t chunks_ = 0;    // since the origin
    Clock::time_point last_settled_{};
    Clock::time_point held_until_{};
};

}  // namespace velmora
