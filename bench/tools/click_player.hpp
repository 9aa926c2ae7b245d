#pragma once

#include <chrono>
#include <functional>
#include <span>

#include <pulse/simple.h>

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

struct ClickPlan {
    std::span<const float> silence;  // one write
    std::span<const float> click;    // one write of the same length, the click at its start
    int every_writes = 0;            // a click in the last of every so many writes
    int clicks = 0;
    Clock::duration settle{};  // silence first, while the chain's start-up backlog passes
};

struct PlayedClick {
    Clock::time_point written;
    // When the sink plays the click: the write time plus the playback latency the server
    // reports, less one write, since that latency runs to the end of the click's own write.
    Clock::time_point plays;
};

// Plays the plan into `player`: the settling silence, then `settled()`, then the clicks, each
// handed to `played`, then a second of silence so that the last click leaves the sink.
void play_clicks(pa_simple* player, const ClickPlan& plan, const std::function<void()>& settled,
                 const std::function<void(const PlayedClick&)>& played);

}  // namespace velmora::bench
