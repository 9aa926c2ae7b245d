// velmora_bench_click_feed: a click track in the wire format on stdout, for a sender reading
// stdin (or for pacat): silence with a short click every few hundred milliseconds, written in
// 20 ms chunks at real-time pace (absolute deadlines on CLOCK_MONOTONIC, so the sender sees the
// pace of a sound card). The click is the same on both channels: five samples rising and
// falling (0.2, 0.6, 1, 0.6, 0.2 of the level), short enough to date to a fraction of a sample,
// long enough to come through the listener's 1 % faster playback with its shape.

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include <unistd.h>

#include "audio/pcm_format.hpp"
#include "chunk_layout.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_click_feed [--every-ms P] [--seconds S] [--level L]\n"
    "Writes raw PCM (float32le, 48000 Hz, 2 channels) to stdout in 20 ms chunks at real-time\n"
    "pace: silence with a click every P ms (default 500, a whole number of frames), the first\n"
    "one P ms in, at level L (default 0.8). S seconds (default 0: until the reader goes).\n";

struct Options {
    unsigned every_ms = 500;
    double seconds = 0.0;
    float level = 0.8f;
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    args.read_flags({
        {"--every-ms", [&] { options.every_ms = args.positive_number<unsigned>(); }},
        {"--seconds", [&] { options.seconds = args.number<double>(); }},
        {"--level", [&] { options.level = args.positive_number<float>(); }},
    });
    if (options.level > 1.0f) {
        args.fail("--level: at most 1");
    }
    return options;
}

constexpr std::array<float, 5> CLICK_SHAPE{0.2f, 0.6f, 1.0f, 0.6f, 0.2f};

// False once the reader has gone.
bool write_whole(const std::vector<float>& chunk) {
    const auto* bytes = reinterpret_cast<const char*>(chunk.data());
    const std::size_t size = chunk.size() * sizeof(float);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(STDOUT_FILENO, bytes + done, size - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EPIPE) {
                std::cerr << "velmora-click-feed: write: " << std::strerror(errno) << "\n";
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    const std::uint64_t every_frames = std::uint64_t{options.every_ms} * SAMPLE_RATE / 1000;
    const auto total_chunks = static_cast<std::uint64_t>(options.seconds * 1000.0 / CHUNK_MS);
    std::vector<float> chunk(CHUNK_FRAMES * CHANNELS);
    const std::int64_t start_ns = monotonic_ns();
    std::uint64_t clicks = 0;
    std::uint64_t sequence = 0;
    for (; total_chunks == 0 || sequence < total_chunks; ++sequence) {
        const std::int64_t deadline = start_ns + static_cast<std::int64_t>(sequence) * CHUNK_PERIOD_NS;
        const timespec wake{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
        // The frames of this chunk, [first, first + CHUNK_FRAMES): a click starts at each
        // multiple of every_frames; one that began in the chunk before ends here.
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        const std::uint64_t first = sequence * CHUNK_FRAMES;
        for (std::size_t frame = 0; frame < CHUNK_FRAMES; ++frame) {
            const std::uint64_t at = first + frame;
            const std::uint64_t since_click = at % every_frames;
            if (at >= every_frames && since_click < CLICK_SHAPE.size()) {
                const float value = CLICK_SHAPE[since_click] * options.level;
                chunk[frame * CHANNELS] = value;
                chunk[frame * CHANNELS + 1] = value;
                clicks += since_click == 0 ? 1 : 0;
            }
        }
        if (!write_whole(chunk)) {
            break;
        }
    }
    std::cerr << "velmora-click-feed: " << sequence << " chunks, " << clicks << " clicks\n";
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
