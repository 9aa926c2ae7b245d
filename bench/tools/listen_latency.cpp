// How long a sample played into the default sink takes to come out of a listener's output
// device: the whole chain capture -> sender -> WebSocket -> listener -> output.
//
// A player streams silence into the default sink with a small buffer and, every 500 ms, a
// write that starts with a click; it notes when the sink will play each click (write time + the
// playback latency the server reports). A recorder reads the monitor of the sink the listener
// plays into, in 5 ms fragments, and dates each sample by the read time less the recording
// latency the server reports. Each click heard is matched to the last click played before it.
// The listener (velmora-listen, or a browser on /listen) is started by the caller.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pulse/error.h>

#include "audio/pcm_format.hpp"
#include "click_player.hpp"
#include "core/statistics.hpp"
#include "pulse_stream.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_listen_latency --record-device DEVICE [--clicks N] [--settle S]\n"
    "Plays N clicks (default 100) into the default sink after S seconds of silence (default 3)\n"
    "and times each one's arrival in the recording of DEVICE, the monitor of the sink a\n"
    "listener plays into.\n";

struct Options {
    int clicks = 100;
    std::string record_device;
    unsigned settle_seconds = 3;
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    args.read_flags({
        {"--clicks", [&] { options.clicks = args.positive_number<int>(); }},
        {"--record-device", [&] { options.record_device = args.text(); }},
        {"--settle", [&] { options.settle_seconds = args.number<unsigned>(); }},
    });
    if (options.record_device.empty()) {
        args.fail("--record-device is required");
    }
    return options;
}

constexpr std::size_t FRAGMENT_FRAMES = 240;  // 5 ms per write and per read
constexpr int CLICK_EVERY_WRITES = 100;       // 500 ms: longer than any latency measured here
constexpr float CLICK_LEVEL = 0.9f;
constexpr float HEARD_LEVEL = 0.45f;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Clock::duration frames_to_duration(std::size_t frames) {
    return std::chrono::microseconds(frames * 1000000 / SAMPLE_RATE);
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);

    int error = 0;
    PulseStream recorder = open_recorder("velmora-listen-latency", options.record_device.c_str(), "listener output",
                                         FRAGMENT_FRAMES, error);
    if (!recorder) {
        std::fprintf(stderr, "cannot record %s: %s\n", options.record_device.c_str(), pa_strerror(error));
        return 1;
    }
    PulseStream player = open_player("velmora-listen-latency", "clicks", FRAGMENT_FRAMES * 2, error);
    if (!player) {
        std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
        return 1;
    }

    std::mutex mutex;
    std::vector<Clock::time_point> played;  // when the sink plays each click
    std::vector<Clock::time_point> heard;   // when the listener's sink played each click heard
    std::atomic<bool> listening{false};
    std::atomic<bool> done{false};

    std::thread reader([&] {
        std::vector<float> fragment(FRAGMENT_FRAMES * CHANNELS);
        Clock::time_point quiet_until{};
        int read_error = 0;
        while (!done) {
            if (pa_simple_read(recorder.get(), fragment.data(), fragment.size() * sizeof(float), &read_error) < 0) {
                return;
            }
            const auto now = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(recorder.get(), &read_error);
            const auto fragment_end = now - std::chrono::microseconds(latency);
            for (std::size_t frame = 0; frame < FRAGMENT_FRAMES; ++frame) {
                if (std::fabs(fragment[frame * CHANNELS]) < HEARD_LEVEL) {
                    continue;
                }
                const auto at = fragment_end - frames_to_duration(FRAGMENT_FRAMES - frame);
                if (listening && at > quiet_until) {
                    std::lock_guard lock(mutex);
                    heard.push_back(at);
                }
                quiet_until = at + std::chrono::milliseconds(100);
                break;
            }
        }
    });

    const std::vector<float> silence(FRAGMENT_FRAMES * CHANNELS, 0.0f);
    std::vector<float> click = silence;
    for (std::size_t i = 0; i < 16; ++i) {
        click[i] = CLICK_LEVEL;  // 8 frames, both channels: survives a resampler
    }
    const ClickPlan plan{silence, click, CLICK_EVERY_WRITES, options.clicks,
                         std::chrono::seconds(options.settle_seconds)};
    play_clicks(
        player.get(), plan, [&] { listening = true; },
        [&](const PlayedClick& click_played) {
            std::lock_guard lock(mutex);
            played.push_back(click_played.plays);
        });
    done = true;
    reader.join();
    player.reset();
    recorder.reset();

    std::lock_guard lock(mutex);
    std::vector<double> latencies;
    for (const auto& at : heard) {
        const auto before = std::upper_bound(played.begin(), played.end(), at);
        if (before != played.begin()) {
            latencies.push_back(ms(at - *std::prev(before)));
        }
    }
    std::printf("clicks played: %zu, heard: %zu\n", played.size(), latencies.size());
    if (latencies.empty()) {
        return 1;
    }
    std::printf("sink plays -> listener output plays: p50 %.1f ms  p99 %.1f ms  min %.1f ms  max %.1f ms\n",
                percentile(latencies, 50), percentile(latencies, 99), percentile(latencies, 0),
                percentile(latencies, 100));
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
