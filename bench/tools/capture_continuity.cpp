// Whether what velmora-linux-capture delivers is what the sink played, without jumps.
//
// A player streams a 440 Hz sine into the default sink from a one-second loop (48000 frames
// hold exactly 440 periods, so the loop joins seamlessly) with a generous buffer, so that the
// player itself never runs dry. The helper runs as a child; its stdout is read in 20 ms blocks.
// A pure sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2]: every sample that breaks the recurrence by
// more than float rounding is a discontinuity (a dropped, repeated or zeroed stretch). Blocks
// without the tone count as silent. The figures are discontinuities per minute and silent
// blocks over the measured seconds.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <pulse/error.h>

#include "audio/pcm_format.hpp"
#include "child_process.hpp"
#include "helper_blocks.hpp"
#include "pulse_stream.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_capture_continuity [--seconds S] [--helper PATH]\n"
    "Plays a 440 Hz sine into the default sink and counts the jumps in what the capture helper\n"
    "(default: velmora-linux-capture beside this program) delivers over S seconds (default 60).\n";

constexpr std::size_t RATE = SAMPLE_RATE;
constexpr std::size_t BLOCK_FRAMES = CHUNK_FRAMES;
constexpr double FREQUENCY = 440;
constexpr float AMPLITUDE = 0.5f;
// Float rounding of a clean sine leaves residuals near 1e-7; a jump leaves ~1e-2 or more.
constexpr double RESIDUAL_LIMIT = 1e-3;

struct Options {
    int seconds = 60;
    std::string helper;
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    options.helper = program_beside_this_one("velmora-linux-capture");
    args.read_flags({
        {"--seconds", [&] { options.seconds = args.positive_number<int>(); }},
        {"--helper", [&] { options.helper = args.text(); }},
    });
    return options;
}

float left_peak(const std::vector<float>& block) {
    float peak = 0;
    for (std::size_t i = 0; i < block.size(); i += 2) {
        peak = std::max(peak, std::fabs(block[i]));
    }
    return peak;
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    signal(SIGPIPE, SIG_IGN);

    ChildProcess helper({options.helper}, ChildStdin::Inherited);

    std::vector<float> loop(RATE * 2);
    for (std::size_t i = 0; i < RATE; ++i) {
        const auto value = static_cast<float>(
            AMPLITUDE * std::sin(2.0 * std::numbers::pi * FREQUENCY * static_cast<double>(i) / RATE));
        loop[2 * i] = loop[2 * i + 1] = value;
    }

    int error = 0;
    // Half a second of buffer: scheduling stalls of this process never starve the sink.
    PulseStream player = open_player("velmora-capture-continuity", "sine", RATE / 2, error);
    if (!player) {
        std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
        return 1;
    }
    std::atomic<bool> playing{true};
    std::thread play([&] {
        constexpr std::size_t PIECE = 480;
        for (std::size_t at = 0; playing; at = (at + PIECE) % RATE) {
            if (pa_simple_write(player.get(), loop.data() + 2 * at, PIECE * 8, &error) < 0) {
                std::fprintf(stderr, "player: %s\n", pa_strerror(error));
                return;
            }
        }
    });

    // Wait for the tone (the monitor first hands over what the sink held before), then judge
    // from the block after the one with the onset.
    std::vector<float> block = helper_block();
    bool ok = true;
    for (int tries = 0; (ok = read_block(helper.stdout_fd(), block)) && left_peak(block) < 0.4f; ++tries) {
        if (tries > 50 * 10) {
            ok = false;
            break;
        }
    }
    ok = ok && read_block(helper.stdout_fd(), block);

    const double feedback = 2 * std::cos(2.0 * std::numbers::pi * FREQUENCY / RATE);
    double before_last = block[block.size() - 4];
    double last = block[block.size() - 2];
    std::size_t discontinuities = 0;
    std::size_t silent_blocks = 0;
    std::size_t last_flagged = 0;
    std::size_t frame = 0;
    const std::size_t blocks = static_cast<std::size_t>(options.seconds) * (RATE / BLOCK_FRAMES);
    std::size_t judged = 0;
    for (; ok && judged < blocks && read_block(helper.stdout_fd(), block); ++judged) {
        if (left_peak(block) < 0.4f) {
            ++silent_blocks;
        }
        for (std::size_t i = 0; i < block.size(); i += 2, ++frame) {
            const double value = block[i];
            const double residual = std::fabs(value - (feedback * last - before_last));
            if (residual > RESIDUAL_LIMIT) {
                // A jump disturbs the next two predictions as well: one event.
                if (discontinuities == 0 || frame > last_flagged + 2) {
                    ++discontinuities;
                }
                last_flagged = frame;
            }
            before_last = last;
            last = value;
        }
    }
    playing = false;
    play.join();
    player.reset();
    helper.stop();

    if (judged < blocks) {
        std::fprintf(stderr, "the helper's output ended after %zu of %zu blocks\n", judged, blocks);
        return 1;
    }
    const double minutes = static_cast<double>(judged * BLOCK_FRAMES) / RATE / 60.0;
    std::printf("seconds: %.1f\n", minutes * 60);
    std::printf("discontinuities: %zu (%.1f per minute)\n", discontinuities,
                static_cast<double>(discontinuities) / minutes);
    std::printf("silent blocks: %zu\n", silent_blocks);
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
