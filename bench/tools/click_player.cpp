/*
 * Drives a PulseAudio simple stream through a click schedule: silence for plan.settle, then writes
 * of which every every_writes-th is the click, each click stamped with its write time and
 * estimated play time, then a second of silence.
 */
#include "click_player.hpp"

#include <algorithm>

#include "audio/pcm_format.hpp"

namespace velmora::bench {

namespace {

void write(pa_simple* player, std::span<const float> samples) {
    int error = 0;
    pa_simple_write(player, samples.data(), samples.size_bytes(), &error);
}

void play_silence_for(pa_simple* player, std::span<const float> silence, Clock::duration how_long) {
    const auto until = Clock::now() + how_long;
    while (Clock::now() < until) {
        write(player, silence);
    }
}

}  // namespace

void play_clicks(pa_simple* player, const ClickPlan& plan, const std::function<void()>& settled,
                 const std::function<void(const PlayedClick&)>& played) {
    const auto write_frames = plan.silence.size() / CHANNELS;
    // Length of one write, for example 240 frames at a 48000 Hz rate give 5000 µs.
    const auto one_write = std::chrono::microseconds(write_frames * 1'000'000 / SAMPLE_RATE);
    play_silence_for(player, plan.silence, plan.settle);
    settled();
    int clicks = 0;
    for (int index = 0; clicks < plan.clicks; ++index) {
        // With every_writes 50, indexes 49, 99, 149 and so on are clicks.
        const bool is_click = index % plan.every_writes == plan.every_writes - 1;
        write(player, is_click ? plan.click : plan.silence);
        if (is_click) {
            const auto now = Clock::now();
            int error = 0;
            const pa_usec_t latency = pa_simple_get_latency(player, &error);
            const auto until_played = std::chrono::microseconds(latency) - one_write;
            // A reported latency shorter than one write is clamped, so plays never comes before
            // written.
            played({now, now + std::max(until_played, std::chrono::microseconds(0))});
            ++clicks;
        }
    }
    play_silence_for(player, plan.silence, std::chrono::seconds(1));
}

}  // namespace velmora::bench
