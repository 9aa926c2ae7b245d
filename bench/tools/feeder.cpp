// velmora_bench_feed: writes stamped 7680-byte chunks to stdout for a sender reading stdin.
//
// Each chunk goes out in a single write(). Its timestamp is taken immediately before that
// write: a write cannot stamp itself afterwards, and a 7680-byte write into a pipe that has
// room completes at once (in real-time mode the reader drains the pipe between chunks, so it
// always has room). In saturation mode the pipe is usually full, the write blocks, and the
// stamp is only an upper bound of the delay; saturation runs report throughput, not latency.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include <unistd.h>

#include "chunk_layout.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_feed [--mode realtime|saturate] [--duration S] [--rate CHUNKS_PER_S]\n"
    "Writes 7680-byte chunks to stdout: bytes 0..7 the CLOCK_MONOTONIC ns at the write, bytes\n"
    "8..15 the sequence number (both little-endian), the rest a fixed pattern. Real-time mode\n"
    "keeps absolute deadlines (default 50 chunks/s); duration 0 means until the reader goes.\n";

struct Options {
    bool realtime = true;
    double duration_s = 0.0;
    double rate = 50.0;
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    args.read_flags({
        {"--mode",
         [&] {
             options.realtime = args.one_of({"realtime", "saturate"}) == "realtime";
         }},
        {"--duration", [&] { options.duration_s = args.number<double>(); }},
        {"--rate", [&] { options.rate = args.positive_number<double>(); }},
    });
    return options;
}

// False once the reader has gone.
bool write_whole(const std::vector<std::uint8_t>& chunk) {
    std::size_t done = 0;
    while (done < chunk.size()) {
        const ssize_t written = write(STDOUT_FILENO, chunk.data() + done, chunk.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EPIPE) {
                std::cerr << "velmora-feed: write: " << std::strerror(errno) << "\n";
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

timespec to_timespec(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::uint8_t> chunk(CHUNK_BYTES);
    fill_chunk_pattern(chunk);
    const auto period_ns = static_cast<std::int64_t>(1e9 / options.rate);
    const std::int64_t start_ns = monotonic_ns();
    const std::int64_t end_ns =
        options.duration_s > 0 ? start_ns + static_cast<std::int64_t>(options.duration_s * 1e9) : INT64_MAX;

    std::uint64_t sequence = 0;
    std::uint64_t late = 0;  // deadlines already past by more than one period at wake-up
    for (;;) {
        if (options.realtime) {
            const std::int64_t deadline = start_ns + static_cast<std::int64_t>(sequence) * period_ns;
            if (deadline >= end_ns) {
                break;
            }
            const timespec wake = to_timespec(deadline);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
            }
        }
        const std::int64_t stamp = monotonic_ns();
        if (!options.realtime && stamp >= end_ns) {
            break;
        }
        if (options.realtime && stamp - (start_ns + static_cast<std::int64_t>(sequence) * period_ns) > period_ns) {
            ++late;
        }
        stamp_chunk(chunk, stamp, sequence);
        if (!write_whole(chunk)) {
            break;
        }
        ++sequence;
    }
    const double elapsed_s = static_cast<double>(monotonic_ns() - start_ns) / 1e9;
    std::cerr << "velmora-feed: " << sequence << " chunks in " << elapsed_s << " s ("
              << static_cast<double>(sequence) / (elapsed_s > 0 ? elapsed_s : 1) << " chunks/s), " << late
              << " written more than one period late\n";
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
