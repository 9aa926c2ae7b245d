// How long a sample played into the default sink takes to come out of a listener's output
// device: the whole chain capture -> sender -> WebSocket -> listener -> output.
//
// A player streams silence into the default sink with a small buffer and, every 500 ms, a
// write that starts with a click; it notes when the sink will play each click (write time + the
// playback latency the server reports). A recorder reads the monitor of the sink the listener
// plays into, in 5 ms fragments, and dates each sample by the read time less the recording
// latency the server reports. Each click heard is matched to the last click played before it.
// The listener (velmora-listen, or a browser on /listen) is started by the caller.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/statistics.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_listen_latency --record-device DEVICE [--clicks N] [--settle S]\n"
    "Plays N clicks (default 100) into the default sink after S seconds of silence (default 3)\n"
    "and times each one's arrival in the recording of DEVICE, the monitor of the sink a\n"
    "listener plays into.\n";

struct Options {
    int clicks = 100;
    std::string record_device;
    int settle_seconds = 3;
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    while (!args.done()) {
        const std::string_view flag = args.next_flag();
        if (flag == "--clicks") {
            options.clicks = args.positive_number<int>();
        } else if (flag == "--record-device") {
            options.record_device = args.text();
        } else if (flag == "--settle") {
            options.settle_seconds = args.number<int>();
        } else {
            args.unknown(flag);
        }
    }
    if (options.record_device.empty()) {
        args.fail("--record-device is required");
    }
    return options;
}

using Clock = std::chrono::steady_clock;
constexpr std::size_t FRAGMENT_FRAMES = 240;  // 5 ms per write and per read
constexpr int CLICK_EVERY_WRITES = 100;       // 500 ms: longer than any latency measured here
constexpr float CLICK_LEVEL = 0.9f;
constexpr float HEARD_LEVEL = 0.45f;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Clock::duration frames_to_duration(std::size_t frames) {
    return std::chrono::microseconds(frames * 1000000 / 48000);
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    const int clicks = options.clicks;
    const std::string& record_device = options.record_device;
    const int settle_seconds = options.settle_seconds;

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    const auto unset = static_cast<uint32_t>(-1);
    const auto fragment_bytes = static_cast<uint32_t>(FRAGMENT_FRAMES * 8);
    int error = 0;
    const pa_buffer_attr record_attributes{unset, unset, unset, unset, fragment_bytes};
    pa_simple* recorder = pa_simple_new(nullptr, "velmora-listen-latency", PA_STREAM_RECORD, record_device.c_str(),
                                        "listener output", &spec, nullptr, &record_attributes, &error);
    if (!recorder) {
        std::fprintf(stderr, "cannot record %s: %s\n", record_device.c_str(), pa_strerror(error));
        return 1;
    }
    const pa_buffer_attr play_attributes{unset, fragment_bytes * 2, unset, unset, unset};
    pa_simple* player = pa_simple_new(nullptr, "velmora-listen-latency", PA_STREAM_PLAYBACK, nullptr, "clicks", &spec,
                                      nullptr, &play_attributes, &error);
    if (!player) {
        std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
        pa_simple_free(recorder);
        return 1;
    }

    std::mutex mutex;
    std::vector<Clock::time_point> played;  // when the sink plays each click
    std::vector<Clock::time_point> heard;   // when the listener's sink played each click heard
    std::atomic<bool> listening{false};
    std::atomic<bool> done{false};

    std::thread reader([&] {
        std::vector<float> fragment(FRAGMENT_FRAMES * 2);
        Clock::time_point quiet_until{};
        int read_error = 0;
        while (!done) {
            if (pa_simple_read(recorder, fragment.data(), fragment.size() * sizeof(float), &read_error) < 0) {
                return;
            }
            const auto now = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(recorder, &read_error);
            const auto fragment_end = now - std::chrono::microseconds(latency);
            for (std::size_t frame = 0; frame < FRAGMENT_FRAMES; ++frame) {
                if (std::fabs(fragment[frame * 2]) < HEARD_LEVEL) {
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

    std::vector<float> silence(FRAGMENT_FRAMES * 2, 0.0f);
    std::vector<float> click = silence;
    for (std::size_t i = 0; i < 16; ++i) {
        click[i] = CLICK_LEVEL;  // 8 frames, both channels: survives a resampler
    }
    // Let the chain's start-up backlog pass before listening.
    const auto settle_until = Clock::now() + std::chrono::seconds(settle_seconds);
    while (Clock::now() < settle_until) {
        pa_simple_write(player, silence.data(), silence.size() * sizeof(float), &error);
    }
    listening = true;
    for (int write = 0; static_cast<int>(played.size()) < clicks; ++write) {
        const bool is_click = write % CLICK_EVERY_WRITES == CLICK_EVERY_WRITES - 1;
        const auto& data = is_click ? click : silence;
        pa_simple_write(player, data.data(), data.size() * sizeof(float), &error);
        if (is_click) {
            const auto now = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(player, &error);
            // The latency covers everything buffered; the click starts one write before the end.
            const auto until_played =
                std::chrono::microseconds(latency) - frames_to_duration(FRAGMENT_FRAMES);
            std::lock_guard lock(mutex);
            played.push_back(now + std::max<Clock::duration>(until_played, Clock::duration::zero()));
        }
    }
    const auto drain_until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < drain_until) {
        pa_simple_write(player, silence.data(), silence.size() * sizeof(float), &error);
    }
    done = true;
    reader.join();
    pa_simple_free(player);
    pa_simple_free(recorder);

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

int main(int argc, char** argv) {
    return velmora::bench::run_tool(velmora::bench::run, argc, argv);
}
