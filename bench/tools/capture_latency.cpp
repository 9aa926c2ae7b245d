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

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/pcm_format.hpp"
#include "child_process.hpp"
#include "core/statistics.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_capture_latency [--clicks N] [--helper PATH] [--player-frames F]\n"
    "Plays N clicks (default 200) into the default sink and times each one's arrival on the\n"
    "stdout of the capture helper (default: velmora-linux-capture beside this program). The\n"
    "player's buffer is F frames (default 480).\n";

using Clock = std::chrono::steady_clock;
constexpr std::size_t BLOCK_BYTES = CHUNK_BYTES;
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
    while (!args.done()) {
        const std::string_view flag = args.next_flag();
        if (flag == "--clicks") {
            options.clicks = args.positive_number<int>();
        } else if (flag == "--helper") {
            options.helper = args.text();
        } else if (flag == "--player-frames") {
            options.player_frames = args.positive_number<std::size_t>();
        } else {
            args.unknown(flag);
        }
    }
    return options;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    const int clicks = options.clicks;
    const std::size_t player_frames = options.player_frames;
    signal(SIGPIPE, SIG_IGN);

    ChildProcess helper({options.helper}, ChildStdin::Inherited);

    std::mutex mutex;
    std::vector<Clock::time_point> expected_play;  // per click
    std::vector<Clock::time_point> written;        // per click
    std::vector<Clock::time_point> arrived;        // per detected click
    std::atomic<bool> listening{false};
    std::atomic<bool> done{false};

    std::thread reader([&] {
        std::vector<std::byte> block(BLOCK_BYTES);
        bool in_click = false;
        while (!done) {
            std::size_t got = 0;
            while (got < BLOCK_BYTES) {
                const ssize_t n = read(helper.stdout_fd(), block.data() + got, BLOCK_BYTES - got);
                if (n <= 0) {
                    return;
                }
                got += static_cast<std::size_t>(n);
            }
            const auto now = Clock::now();
            float peak = 0;
            for (std::size_t i = 0; i < BLOCK_BYTES; i += 4) {
                float sample;
                std::memcpy(&sample, block.data() + i, sizeof sample);
                peak = std::max(peak, std::fabs(sample));
            }
            const bool click = peak > 0.5f;
            if (click && !in_click && listening) {
                std::lock_guard lock(mutex);
                arrived.push_back(now);
            }
            in_click = click;
        }
    });

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, SAMPLE_RATE, CHANNELS};
    const auto unset = static_cast<uint32_t>(-1);
    const pa_buffer_attr attributes{unset, static_cast<uint32_t>(player_frames * 8), unset, unset, unset};
    int error = 0;
    pa_simple* player = pa_simple_new(nullptr, "velmora-capture-latency", PA_STREAM_PLAYBACK, nullptr, "clicks",
                                      &spec, nullptr, &attributes, &error);
    if (!player) {
        std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
        done = true;
        helper.terminate();
        reader.join();
        return 1;
    }

    std::vector<float> silence(PLAY_FRAMES * 2, 0.0f);
    std::vector<float> click = silence;
    click[0] = click[1] = 0.9f;
    // Let the monitor's start-up backlog pass before listening.
    const auto settle_until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < settle_until) {
        pa_simple_write(player, silence.data(), silence.size() * sizeof(float), &error);
    }
    listening = true;
    for (int write = 0; static_cast<int>(written.size()) < clicks; ++write) {
        const bool is_click = write % CLICK_EVERY_WRITES == CLICK_EVERY_WRITES - 1;
        const auto& data = is_click ? click : silence;
        pa_simple_write(player, data.data(), data.size() * sizeof(float), &error);
        if (is_click) {
            const auto now = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(player, &error);
            // The latency covers everything buffered; the click is one write before the end.
            const auto until_played = std::chrono::microseconds(latency) - std::chrono::microseconds(PLAY_FRAMES * 1000000 / 48000);
            std::lock_guard lock(mutex);
            written.push_back(now);
            expected_play.push_back(now + std::max(until_played, std::chrono::microseconds(0)));
        }
    }
    const auto drain_until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < drain_until) {
        pa_simple_write(player, silence.data(), silence.size() * sizeof(float), &error);
    }
    pa_simple_free(player);

    done = true;
    helper.terminate();
    reader.join();
    helper.stop();

    std::lock_guard lock(mutex);
    const std::size_t matched = std::min(arrived.size(), expected_play.size());
    if (matched == 0 || arrived.size() != expected_play.size()) {
        std::fprintf(stderr, "clicks played %zu, heard %zu: not matched\n", expected_play.size(), arrived.size());
        if (matched == 0) {
            return 1;
        }
    }
    std::vector<double> added;
    std::vector<double> from_write;
    for (std::size_t i = 0; i < matched; ++i) {
        added.push_back(ms(arrived[i] - expected_play[i]));
        from_write.push_back(ms(arrived[i] - written[i]));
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

int main(int argc, char** argv) {
    return velmora::bench::run_tool(velmora::bench::run, argc, argv);
}
