// How long a sample played into the default sink takes to come out of velmora-linux-capture.
//
// A player streams silence into the default sink with a small buffer and, every 250 ms, a
// block that starts with a click. For each click it notes when the sink will play it (write
// time + the playback latency the server reports). The helper runs as a child; a reader
// notes when the block holding the click arrives on its stdout. The difference is the latency
// the capture path adds: the monitor's fragment, the helper's 20 ms blocks and the pipe.
//
// The player's buffer is 10 ms unless --player-frames gives another. On PipeWire a playback
// stream's buffer sets the graph's quantum like a record stream's fragment does, so comparing
// capture fragments there needs a player buffer that does not force a smaller one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <pulse/error.h>

#include "child_process.hpp"
#include "click_player.hpp"
#include "core/statistics.hpp"
#include "helper_blocks.hpp"
#include "pulse_stream.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_capture_latency [--clicks N] [--helper PATH] [--player-frames F]\n"
    "Plays N clicks (default 200) into the default sink and times each one's arrival on the\n"
    "stdout of the capture helper (default: velmora-linux-capture beside this program). The\n"
    "player's buffer is F frames (default 480).\n";

constexpr std::size_t PLAY_FRAMES = 240;  // 5 ms per write
constexpr int CLICK_EVERY_WRITES = 50;    // 250 ms

struct Options {
    int clicks = 200;
    std::string helper;
    std::size_t player_frames = PLAY_FRAMES * 2;
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    options.helper = program_beside_this_one("velmora-linux-capture");
    args.read_flags({
        {"--clicks", [&] { options.clicks = args.positive_number<int>(); }},
        {"--helper", [&] { options.helper = args.text(); }},
        {"--player-frames", [&] { options.player_frames = args.positive_number<std::size_t>(); }},
    });
    return options;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

float peak_of(const std::vector<float>& block) {
    float peak = 0;
    for (const float sample : block) {
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    signal(SIGPIPE, SIG_IGN);

    ChildProcess helper({options.helper}, ChildStdin::Inherited);

    std::mutex mutex;
    std::vector<PlayedClick> played;
    std::vector<Clock::time_point> arrived;  // per detected click
    std::atomic<bool> listening{false};
    std::atomic<bool> done{false};

    std::thread reader([&] {
        std::vector<float> block = helper_block();
        bool in_click = false;
        while (!done && read_block(helper.stdout_fd(), block)) {
            const auto now = Clock::now();
            const bool click = peak_of(block) > 0.5f;
            if (click && !in_click && listening) {
                std::lock_guard lock(mutex);
                arrived.push_back(now);
            }
            in_click = click;
        }
    });

    int error = 0;
    PulseStream player = open_player("velmora-capture-latency", "clicks", options.player_frames, error);
    if (!player) {
        std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
        done = true;
        helper.terminate();
        reader.join();
        return 1;
    }

    const std::vector<float> silence(PLAY_FRAMES * CHANNELS, 0.0f);
    std::vector<float> click = silence;
    click[0] = click[1] = 0.9f;
    const ClickPlan plan{silence, click, CLICK_EVERY_WRITES, options.clicks, std::chrono::seconds(3)};
    play_clicks(
        player.get(), plan, [&] { listening = true; },
        [&](const PlayedClick& played_click) {
            std::lock_guard lock(mutex);
            played.push_back(played_click);
        });
    player.reset();

    done = true;
    helper.terminate();
    reader.join();
    helper.stop();

    std::lock_guard lock(mutex);
    const std::size_t matched = std::min(arrived.size(), played.size());
    if (matched == 0 || arrived.size() != played.size()) {
        std::fprintf(stderr, "clicks played %zu, heard %zu: not matched\n", played.size(), arrived.size());
        if (matched == 0) {
            return 1;
        }
    }
    std::vector<double> added;
    std::vector<double> from_write;
    for (std::size_t i = 0; i < matched; ++i) {
        added.push_back(ms(arrived[i] - played[i].plays));
        from_write.push_back(ms(arrived[i] - played[i].written));
    }
    std::printf("clicks: %zu\n", matched);
    std::printf("capture path (sink plays -> helper stdout): p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
                percentile(added, 50), percentile(added, 99), percentile(added, 100));
    std::printf("whole path (player write -> helper stdout):  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
                percentile(from_write, 50), percentile(from_write, 99), percentile(from_write, 100));
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
