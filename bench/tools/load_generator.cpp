// velmora_bench_load: holds N WebSocket receivers of the audio stream on one thread and reports
// what they received, how late, and what the watched processes spent meanwhile.

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "chunk_layout.hpp"
#include "json_text.hpp"
#include "payload_line.hpp"
#include "proc_sampler.hpp"
#include "receiver_set.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_load (--port P --token T | --payload-line LINE) [--receivers N] [--duration S]\n"
    "                          [--warmup S] [--connect-batch N] [--connect-timeout S] [--watch LABEL=PID]...\n"
    "                          [--label TEXT]\n"
    "Connects N receivers to ws://127.0.0.1:P/ws?token=T, waits for the warm-up, then measures for\n"
    "S seconds. Prints human text on stderr and a one-line JSON summary on stdout.\n";

// A process named by --watch, with up to three snapshots of it: before receivers connect, when the
// window starts and when it ends. The report treats an empty end snapshot as the process having
// gone and leaves out the figures that need it.
struct Watched {
    std::string label;
    pid_t pid = 0;
    std::optional<ProcSample> before_connect;
    std::optional<ProcSample> window_start;
    std::optional<ProcSample> window_end;
};

// Defaults are one receiver, a 2 s warm-up, a 10 s window and up to 60 s for connecting;
// connect_batch is handed to ReceiverSet as it stands.
struct Options {
    ReceiverTarget target;
    std::size_t receivers = 1;
    double duration_s = 10.0;
    double warmup_s = 2.0;
    std::size_t connect_batch = 64;
    double connect_timeout_s = 60.0;
    std::vector<Watched> watched;
    std::string label;
};

// "LABEL=PID"
Watched watched_from(const std::string& value, const ToolArgs& args) {
    // Splits at the first '=': "server=1234" gives label "server" and pid 1234. std::stol throws
    // on a PID that doesn't start with a number and ignores anything after its digits, so "a=12x"
    // gives pid 12.
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos) {
        args.fail("--watch wants LABEL=PID");
    }
    Watched watched;
    watched.label = value.substr(0, eq);
    watched.pid = static_cast<pid_t>(std::stol(value.substr(eq + 1)));
    return watched;
}

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    // The target's flags come first and this tool's own are appended, so one read_flags pass
    // accepts both sets in any order.
    std::vector<ToolFlag> flags = target_flags(args, options.target);
    flags.insert(flags.end(), {
                                  {"--receivers", [&] { options.receivers = args.number<std::size_t>(); }},
                                  {"--duration", [&] { options.duration_s = args.number<double>(); }},
                                  {"--warmup", [&] { options.warmup_s = args.number<double>(); }},
                                  {"--connect-batch", [&] { options.connect_batch = args.number<std::size_t>(); }},
                                  {"--connect-timeout", [&] { options.connect_timeout_s = args.number<double>(); }},
                                  {"--label", [&] { options.label = args.text(); }},
                                  {"--watch", [&] { options.watched.push_back(watched_from(args.text(), args)); }},
                              });
    args.read_flags(flags);
    require_target(options.target, args);
    return options;
}

// Lifts the soft open-file limit to the hard one and keeps 16 descriptors in hand beyond one per
// receiver. A hard limit of 4096 with 5000 receivers only prints a warning and the run goes ahead;
// if getrlimit fails, the limit is left as it was.
void raise_open_file_limit(std::size_t receivers) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < receivers + 16) {
        std::cerr << "warning: open-file limit " << limit.rlim_cur << " is below " << receivers << " receivers\n";
    }
}

// User plus system CPU time in seconds. For example, 2 s 600000 us of user time and 1 s 700000 us
// of system time give 3 + 1.3 = 4.3 s.
double cpu_seconds_of_self() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The member pointer picks which snapshot to fill, so the same loop serves all three moments; each
// slot is overwritten with whatever sample_process returns.
void sample_all(std::vector<Watched>& watched, std::optional<ProcSample> Watched::*slot) {
    for (auto& process : watched) {
        process.*slot = sample_process(process.pid);
    }
}

// Holds references to the options and the receivers, so it is built only as a temporary inside the
// print_report call, while both are alive.
struct Report {
    const Options& options;
    const ReceiverSet& receivers;
    double connect_s;
    double window_s;
    double loadgen_cpu_s;
    std::size_t connected_at_end;
};

// Writes one "label":{...} member of the watched object; alive_at_end only reflects whether the
// end snapshot exists. The CPU figures need both window snapshots: 250 ticks at 100 ticks per
// second over a 10 s window give cpu_s 2.500 and cpu_percent 25.000.
std::string watched_json(const Watched& process, double window_s) {
    std::ostringstream out;
    out << "\"" << json_escape(process.label) << "\":{\"pid\":" << process.pid;
    const bool alive = process.window_end.has_value();
    out << ",\"alive_at_end\":" << (alive ? "true" : "false");
    if (process.window_start && process.window_end) {
        const double ticks = static_cast<double>(process.window_end->cpu_ticks - process.window_start->cpu_ticks);
        const double cpu_s = ticks / static_cast<double>(clock_ticks_per_second());
        out << ",\"cpu_s\":" << fixed(cpu_s, 3) << ",\"cpu_percent\":" << fixed(100.0 * cpu_s / window_s, 3);
    }
    if (process.before_connect) {
        out << ",\"rss_kb_before_connect\":" << process.before_connect->rss_kb
            << ",\"rss_anon_kb_before_connect\":" << process.before_connect->rss_anon_kb;
    }
    if (process.window_end) {
        out << ",\"rss_kb_end\":" << process.window_end->rss_kb
            << ",\"rss_anon_kb_end\":" << process.window_end->rss_anon_kb
            << ",\"rss_file_kb_end\":" << process.window_end->rss_file_kb
            << ",\"hwm_kb_end\":" << process.window_end->hwm_kb << ",\"threads\":" << process.window_end->threads;
    }
    out << "}";
    return out.str();
}

void print_report(const Report& report) {
    const WindowCounters& window = report.receivers.window();
    const RunCounters& run = report.receivers.run();
    const LatencyHistogram& latency = window.latency;
    // A zero-length window would divide every rate by zero; 1 s is used instead, so the rates then
    // equal the raw counts.
    const double seconds = report.window_s > 0 ? report.window_s : 1.0;
    // Message counts of the receivers that got the fewest and the most messages in the window,
    // reported below as per-second rates.
    const auto [fewest, most] = report.receivers.window_message_spread();
    // Latency is kept in nanoseconds and shown in microseconds, so 1234 ns prints as 1.2.
    const auto us = [](std::int64_t ns) { return fixed(static_cast<double>(ns) / 1000.0, 1); };

    std::ostringstream json;
    // The JSON keeps latency in raw nanoseconds and gives rates per second of the measured window.
    // Its quantiles come from the histogram buckets, while min and max are exact.
    json << "{\"tool\":\"velmora-load\",\"label\":\"" << json_escape(report.options.label) << "\""
         << ",\"receivers_requested\":" << report.options.receivers << ",\"receivers_connected\":" << run.connected
         << ",\"receivers_failed\":" << run.failed << ",\"receivers_dropped\":" << run.dropped
         << ",\"dropped_in_window\":" << window.drops << ",\"connected_at_end\":" << report.connected_at_end
         << ",\"connect_s\":" << fixed(report.connect_s, 3) << ",\"window_s\":" << fixed(report.window_s, 3)
         << ",\"messages\":" << window.messages
         << ",\"messages_per_s\":" << fixed(static_cast<double>(window.messages) / seconds, 1)
         << ",\"min_receiver_messages_per_s\":" << fixed(static_cast<double>(fewest) / seconds, 2)
         << ",\"max_receiver_messages_per_s\":" << fixed(static_cast<double>(most) / seconds, 2)
         << ",\"payload_bytes_per_s\":" << fixed(static_cast<double>(window.payload_bytes) / seconds, 0)
         << ",\"wire_bytes_per_s\":" << fixed(static_cast<double>(window.wire_bytes) / seconds, 0)
         << ",\"sequence_gaps\":" << run.sequence_gaps << ",\"protocol_errors\":" << run.protocol_errors
         << ",\"format_mismatches\":" << run.format_mismatches << ",\"latency_ns\":{\"count\":" << latency.count()
         << ",\"min\":" << latency.min() << ",\"p50\":" << latency.quantile(0.50)
         << ",\"p90\":" << latency.quantile(0.90) << ",\"p99\":" << latency.quantile(0.99)
         << ",\"p999\":" << latency.quantile(0.999) << ",\"max\":" << latency.max()
         << ",\"mean\":" << fixed(latency.mean(), 0) << ",\"negative\":" << latency.negative() << "}"
         << ",\"loadgen_cpu_percent\":" << fixed(100.0 * report.loadgen_cpu_s / seconds, 2) << ",\"watched\":{";
    // first suppresses the comma before the first member. Labels are used as keys unchanged, so
    // two --watch entries with one label yield a repeated key.
    bool first = true;
    for (const auto& process : report.options.watched) {
        json << (first ? "" : ",") << watched_json(process, seconds);
        first = false;
    }
    json << "},\"failure_reasons\":{";
    first = true;
    // Failure reasons, like the connected, failed and error counters, come from the run-wide
    // counters rather than from the window.
    for (const auto& [reason, count] : run.failure_reasons) {
        json << (first ? "" : ",") << "\"" << json_escape(reason) << "\":" << count;
        first = false;
    }
    json << "}}";

    std::ostringstream text;
    text << "[" << report.options.label << "] receivers " << report.connected_at_end << "/" << report.options.receivers
         << " connected at end (connected " << run.connected << ", failed " << run.failed << ", dropped " << run.dropped
         << ", " << window.drops << " in window), connect " << fixed(report.connect_s, 2) << " s\n"
         << "  window " << fixed(report.window_s, 1)
         << " s: " << fixed(static_cast<double>(window.messages) / seconds, 1) << " msg/s, "
         << fixed(static_cast<double>(window.payload_bytes) / seconds / 1e6, 2) << " MB/s payload; per receiver "
         << fixed(static_cast<double>(fewest) / seconds, 2) << ".." << fixed(static_cast<double>(most) / seconds, 2)
         << " msg/s; gaps " << run.sequence_gaps << ", protocol errors " << run.protocol_errors
         << ", format mismatches " << run.format_mismatches << "\n"
         << "  latency us: p50 " << us(latency.quantile(0.5)) << ", p90 " << us(latency.quantile(0.9)) << ", p99 "
         << us(latency.quantile(0.99)) << ", p99.9 " << us(latency.quantile(0.999)) << ", max " << us(latency.max())
         << " (" << latency.count() << " samples)\n"
         << "  load generator cpu " << fixed(100.0 * report.loadgen_cpu_s / seconds, 1) << " %\n";
    for (const auto& process : report.options.watched) {
        text << "  " << process.label << " (pid " << process.pid << "): ";
        if (process.window_start && process.window_end) {
            const double cpu_s = static_cast<double>(process.window_end->cpu_ticks - process.window_start->cpu_ticks) /
                                 static_cast<double>(clock_ticks_per_second());
            text << "cpu " << fixed(100.0 * cpu_s / seconds, 2) << " % of one core, rss " << process.window_end->rss_kb
                 << " kB (anon " << process.window_end->rss_anon_kb << ", files " << process.window_end->rss_file_kb
                 << "; before connect " << (process.before_connect ? process.before_connect->rss_kb : 0) << " kB), hwm "
                 << process.window_end->hwm_kb << " kB, threads " << process.window_end->threads << "\n";
        } else {
            text << "not running at the end of the window\n";
        }
    }
    for (const auto& [reason, count] : run.failure_reasons) {
        text << "  failure x" << count << ": " << reason << "\n";
    }
    // Human text goes to stderr and the single JSON line to stdout, flushed by endl, so stdout
    // holds only the summary.
    std::cerr << text.str();
    std::cout << json.str() << std::endl;
}

int run(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    // Done before the receivers are created, so every connection can use the raised limit.
    raise_open_file_limit(options.receivers);

    ReceiverSet receivers(options.target, options.receivers, options.connect_batch);
    sample_all(options.watched, &Watched::before_connect);

    const std::int64_t start_ns = monotonic_ns();
    const auto seconds_to_ns = [](double s) { return static_cast<std::int64_t>(s * 1e9); };
    const std::int64_t connect_deadline = start_ns + seconds_to_ns(options.connect_timeout_s);
    std::int64_t connect_done = 0;
    // Launches connections and polls 5 ms at a time until all_settled reports true or the connect
    // timeout passes. After a timeout the run carries on with whatever connected, and connect_s
    // still measures the time spent.
    while (!receivers.all_settled() && monotonic_ns() < connect_deadline) {
        receivers.launch_connects();
        receivers.poll(5);
    }
    connect_done = monotonic_ns();

    const std::int64_t warmup_end = connect_done + seconds_to_ns(options.warmup_s);
    // Polls until the deadline, waiting a number of whole milliseconds rounded up and capped at
    // 100: with 2.5 ms left it waits 3 ms, with 5 s left it waits 100 ms. Rounding up keeps the
    // last sub-millisecond stretch from becoming zero-length polls.
    const auto run_until = [&](std::int64_t deadline) {
        for (std::int64_t now = monotonic_ns(); now < deadline; now = monotonic_ns()) {
            const auto wait_ms = static_cast<int>(std::min<std::int64_t>((deadline - now) / 1'000'000 + 1, 100));
            receivers.poll(wait_ms);
        }
    };
    run_until(warmup_end);

    // Process snapshots, this tool's own CPU time and the clock are read just before start_window
    // and again just after stop_window, so the CPU percentages and rates cover the same stretch as
    // the window counters.
    sample_all(options.watched, &Watched::window_start);
    const double loadgen_cpu_start = cpu_seconds_of_self();
    const std::int64_t window_start = monotonic_ns();
    receivers.start_window();
    run_until(window_start + seconds_to_ns(options.duration_s));
    receivers.stop_window();
    const std::int64_t window_end = monotonic_ns();
    sample_all(options.watched, &Watched::window_end);
    const double loadgen_cpu_s = cpu_seconds_of_self() - loadgen_cpu_start;

    // Counted before close_all, so it reflects the receivers still streaming at the end of the
    // window.
    const std::size_t connected_at_end = receivers.streaming();
    receivers.close_all();
    // Durations are passed in seconds: connect_s runs from start to the end of the connect loop,
    // and window_s from start_window to stop_window.
    print_report(Report{options, receivers, static_cast<double>(connect_done - start_ns) / 1e9,
                        static_cast<double>(window_end - window_start) / 1e9, loadgen_cpu_s, connected_at_end});
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
