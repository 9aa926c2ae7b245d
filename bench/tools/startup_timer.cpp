// velmora_bench_startup_timer: how long a program takes from spawn to its first K stdout lines.
// Runs the command R times, ends each run with SIGTERM, prints a one-line JSON summary.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "child_process.hpp"
#include "chunk_layout.hpp"
#include "core/statistics.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_startup_timer [--runs R] [--lines K] [--timeout S] -- COMMAND [ARGS...]\n"
    "Measures spawn-to-K-th-stdout-line time over R runs (stdin is /dev/null).\n";

struct Options {
    int runs = 20;
    int lines = 3;
    double timeout_s = 10.0;
    std::vector<std::string> command;
};

// Only the arguments before the first -- go to ToolArgs, and the rest become the command
// unchanged. For tool --runs 5 -- prog -x, split is 3 and the command is prog -x. Without a --,
// the command is empty and parsing fails.
Options parse_options(int argc, char** argv) {
    int split = 1;
    while (split < argc && std::string_view(argv[split]) != "--") {
        ++split;
    }
    ToolArgs args(split, argv, USAGE);
    Options options;
    args.read_flags({
        {"--runs", [&] { options.runs = args.positive_number<int>(); }},
        {"--lines", [&] { options.lines = args.positive_number<int>(); }},
        {"--timeout", [&] { options.timeout_s = args.positive_number<double>(); }},
    });
    for (int i = split + 1; i < argc; ++i) {
        options.command.emplace_back(argv[i]);
    }
    if (options.command.empty()) {
        args.fail("a command after -- is required");
    }
    return options;
}

// ok stays false unless the K-th line arrived, and the default value also stands for a failed
// spawn.
struct RunResult {
    bool ok = false;
    double ms = 0;
    std::string output;
};

RunResult time_one(const Options& options) {
    std::optional<ChildProcess> child;
    try {
        child.emplace(options.command, ChildStdin::DevNull);
    } catch (const std::system_error& error) {
        std::cerr << "spawn " << options.command.front() << ": " << error.code().message() << "\n";
        return {};
    }
    const int read_end = child->stdout_fd();
    // Timing starts from the child's own start time, so the cost of spawning is included.
    const std::int64_t start = child->started_ns();

    RunResult result;
    int newlines = 0;
    const std::int64_t deadline = start + static_cast<std::int64_t>(options.timeout_s * 1e9);
    while (newlines < options.lines) {
        const std::int64_t now = monotonic_ns();
        if (now >= deadline) {
            break;
        }
        pollfd readable{read_end, POLLIN, 0};
        // Adds 1 ms so that a wait under a millisecond does not become a zero timeout. With 0.4 ms
        // left, the timeout is 1 ms. A timeout or a poll error loops back to the deadline check.
        if (poll(&readable, 1, static_cast<int>((deadline - now) / 1'000'000 + 1)) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(read_end, buffer, sizeof buffer);
        // End of stream or a read error ends the run with ok still false.
        if (got <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(got));
        // One read can hold several lines, so the count can pass K. The time is taken at the read
        // that reaches K.
        newlines += static_cast<int>(std::count(buffer, buffer + got, '\n'));
        if (newlines >= options.lines) {
            result.ms = static_cast<double>(monotonic_ns() - start) / 1e6;
            result.ok = true;
        }
    }
    // The child is stopped on every path after a successful spawn.
    child->stop();
    return result;
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::vector<double> times;
    int failures = 0;
    for (int i = 0; i < options.runs; ++i) {
        const RunResult result = time_one(options);
        if (!result.ok) {
            ++failures;
            // The output of a failed run is shown so the cause can be seen, and the run adds no
            // time.
            std::cerr << "run " << i << " did not print " << options.lines << " lines; got:\n" << result.output << "\n";
            continue;
        }
        // Shows the output only when run 0 succeeded, as a sample of what was counted.
        if (i == 0) {
            std::cerr << result.output;
        }
        times.push_back(result.ms);
    }
    // When every run failed there are no times to rank, so only the counts are printed and the
    // exit status is 1.
    if (times.empty()) {
        std::cout << "{\"tool\":\"velmora-startup-timer\",\"runs\":" << options.runs << ",\"failures\":" << failures
                  << "}" << std::endl;
        return 1;
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "{\"tool\":\"velmora-startup-timer\",\"runs\":%d,\"failures\":%d,\"min_ms\":%.2f,"
                  "\"median_ms\":%.2f,\"p90_ms\":%.2f,\"max_ms\":%.2f}",
                  options.runs, failures, *std::min_element(times.begin(), times.end()), percentile(times, 50),
                  percentile(times, 90), *std::max_element(times.begin(), times.end()));
    std::cerr << "start to " << options.lines << " lines: median " << percentile(times, 50) << " ms, p90 "
              << percentile(times, 90) << " ms over " << times.size() << " runs\n";
    std::cout << line << std::endl;
    // Any failed run makes the exit status 1, even though the statistics from the other runs are
    // printed.
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
