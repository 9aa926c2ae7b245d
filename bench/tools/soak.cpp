// velmora_bench_soak: keeps about N real-time receivers on the sender for a long run while they leave
// at random (orderly close frame, reset, or gone half-way through a frame) and new ones take
// their places, polls the HTTP service meanwhile, and writes one row per minute of what the
// sender held (memory, descriptors, threads) and what the receivers lost.

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_layout.hpp"
#include "health_poller.hpp"
#include "json_text.hpp"
#include "payload_line.hpp"
#include "proc_sampler.hpp"
#include "receiver_set.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_soak (--port P --token T | --payload-line LINE) --pid PID [--receivers N]\n"
    "                          [--duration S] [--leaves-per-s R] [--rejoin-max S] [--health-hz H]\n"
    "                          [--page-every K] [--row-seconds S] [--random-state X] [--connect-batch N]\n"
    "Holds N receivers on ws://127.0.0.1:P/ws?token=T for S seconds. Receivers leave at random\n"
    "(R a second on average, each in one of three ways) and their places are taken again within\n"
    "--rejoin-max seconds; GET /health is polled H times a second, every K-th poll GET / instead.\n"
    "Prints one row per --row-seconds (default 60) on stderr, and a JSON summary on stdout.\n";

// Index i names the leaves made with LeaveStyle(i), because leave_one casts the drawn index to
// LeaveStyle and counts it under the same index. Rows and the summary label their per-style counts
// with these names.
constexpr std::array<std::string_view, 3> LEAVE_NAMES{"close_frame", "abort", "mid_frame"};

struct Options {
    ReceiverTarget target;
    pid_t pid = 0;
    std::size_t receivers = 200;
    double duration_s = 1800.0;
    double leaves_per_s = 2.0;
    double rejoin_max_s = 2.0;
    double health_hz = 2.0;
    std::uint32_t page_every = 10;
    double row_s = 60.0;
    // When empty, run draws a state from std::random_device instead, so that state fits in 32
    // bits.
    std::optional<std::uint64_t> random_state;
    std::size_t connect_batch = 64;
};

// target_flags supplies the flags that pick the target, and the soak's own flags are appended so
// that a single read_flags pass handles both. The checks run only after every flag has been read.
Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    std::vector<ToolFlag> flags = target_flags(args, options.target);
    flags.insert(flags.end(), {
                                  {"--pid", [&] { options.pid = args.number<pid_t>(); }},
                                  {"--receivers", [&] { options.receivers = args.number<std::size_t>(); }},
                                  {"--duration", [&] { options.duration_s = args.number<double>(); }},
                                  {"--leaves-per-s", [&] { options.leaves_per_s = args.number<double>(); }},
                                  {"--rejoin-max", [&] { options.rejoin_max_s = args.number<double>(); }},
                                  {"--health-hz", [&] { options.health_hz = args.number<double>(); }},
                                  {"--page-every", [&] { options.page_every = args.number<std::uint32_t>(); }},
                                  {"--row-seconds", [&] { options.row_s = args.number<double>(); }},
                                  {"--random-state", [&] { options.random_state = args.number<std::uint64_t>(); }},
                                  {"--connect-batch", [&] { options.connect_batch = args.number<std::size_t>(); }},
                              });
    args.read_flags(flags);
    require_target(options.target, args);
    if (options.pid <= 0) {
        args.fail("--pid of the sender is required");
    }
    // Zero receivers would leave leave_one's pick range without any index. A leave rate of zero or
    // less is not a valid exponential rate, and a zero row length would never move next_row
    // forward.
    if (options.receivers == 0 || options.leaves_per_s <= 0 || options.row_s <= 0) {
        args.fail("--receivers, --leaves-per-s and --row-seconds must be above zero");
    }
    return options;
}

// Truncates toward zero, so 0.5 becomes 500000000 and 1.9e-9 becomes 1.
std::int64_t seconds_to_ns(double s) { return static_cast<std::int64_t>(s * 1e9); }

// One row: the sender as sampled at its end, and what happened since the row before.
struct Row {
    // Starts at 1 for the first row.
    std::uint64_t index = 0;
    double t_s = 0;
    // Empty when the sender could not be sampled. row_json then reports sender_alive false and
    // leaves out the process fields, while row_text prints zeros.
    std::optional<ProcSample> proc;
    std::optional<std::uint64_t> fds;
    // Stays 0 unless both this sample and the one before it exist.
    double cpu_percent = 0;
    // The number streaming when the row is taken, not a change since the last row.
    std::size_t connected = 0;
    // This and the counters down to protocol_errors are differences against the run totals seen at
    // the previous row.
    std::uint64_t joins = 0;
    std::uint64_t join_failures = 0;
    std::array<std::uint64_t, 3> leaves{};
    std::uint64_t drops = 0;
    std::uint64_t gaps = 0;
    std::uint64_t protocol_errors = 0;
    // Frame count and latencies come from the receiver window, which is restarted after each row.
    std::uint64_t frames = 0;
    std::int64_t frame_p99_ns = 0;
    std::int64_t frame_max_ns = 0;
    PollTally polls;
};

// Converts nanoseconds to milliseconds and formats them with two decimals, so 1234567 ns gives
// 1.23.
std::string ms(std::int64_t ns) { return fixed(static_cast<double>(ns) / 1e6, 2); }

std::uint64_t leaves_of(const Row& row) { return row.leaves[0] + row.leaves[1] + row.leaves[2]; }

// The column widths line up with the format in row_text.
std::string row_text_header() {
    return "  row    t_s  rss_kb anon_kb  fds thr  cpu%  conn joins fail leaves drops gaps perr   frames"
           "  p99ms  maxms polls pfail pmaxms\n";
}

// A missing process sample or descriptor count prints as 0 here.
std::string row_text(const Row& row) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%5llu %6.0f %7llu %7llu %4llu %3llu %5.1f %5zu %5llu %4llu %6llu %5llu %4llu %4llu %8llu %6s %6s"
                  " %5llu %5llu %6s\n",
                  static_cast<unsigned long long>(row.index), row.t_s,
                  static_cast<unsigned long long>(row.proc ? row.proc->rss_kb : 0),
                  static_cast<unsigned long long>(row.proc ? row.proc->rss_anon_kb : 0),
                  static_cast<unsigned long long>(row.fds.value_or(0)),
                  static_cast<unsigned long long>(row.proc ? row.proc->threads : 0), row.cpu_percent, row.connected,
                  static_cast<unsigned long long>(row.joins), static_cast<unsigned long long>(row.join_failures),
                  static_cast<unsigned long long>(leaves_of(row)), static_cast<unsigned long long>(row.drops),
                  static_cast<unsigned long long>(row.gaps), static_cast<unsigned long long>(row.protocol_errors),
                  static_cast<unsigned long long>(row.frames), ms(row.frame_p99_ns).c_str(),
                  ms(row.frame_max_ns).c_str(), static_cast<unsigned long long>(row.polls.polls),
                  static_cast<unsigned long long>(row.polls.failures), ms(row.polls.max_ns).c_str());
    return line;
}

std::string row_json(const Row& row) {
    std::ostringstream out;
    out << "{\"row\":" << row.index << ",\"t_s\":" << fixed(row.t_s, 1)
        << ",\"sender_alive\":" << (row.proc ? "true" : "false");
    if (row.proc) {
        out << ",\"rss_kb\":" << row.proc->rss_kb << ",\"rss_anon_kb\":" << row.proc->rss_anon_kb
            << ",\"rss_file_kb\":" << row.proc->rss_file_kb << ",\"hwm_kb\":" << row.proc->hwm_kb
            << ",\"threads\":" << row.proc->threads << ",\"cpu_percent\":" << fixed(row.cpu_percent, 2);
    }
    // The descriptor count is left out when it could not be read, rather than printed as 0.
    if (row.fds) {
        out << ",\"fds\":" << *row.fds;
    }
    out << ",\"connected\":" << row.connected << ",\"joins\":" << row.joins
        << ",\"join_failures\":" << row.join_failures << ",\"leaves\":" << leaves_of(row);
    for (std::size_t style = 0; style < LEAVE_NAMES.size(); ++style) {
        out << ",\"leaves_" << LEAVE_NAMES[style] << "\":" << row.leaves[style];
    }
    out << ",\"drops\":" << row.drops << ",\"sequence_gaps\":" << row.gaps
        << ",\"protocol_errors\":" << row.protocol_errors << ",\"frames\":" << row.frames
        << ",\"frame_latency_p99_ms\":" << ms(row.frame_p99_ns) << ",\"frame_latency_max_ms\":" << ms(row.frame_max_ns)
        << ",\"polls\":" << row.polls.polls << ",\"page_polls\":" << row.polls.page_polls
        << ",\"poll_failures\":" << row.polls.failures << ",\"poll_max_ms\":" << ms(row.polls.max_ns)
        << ",\"poll_mean_ms\":"
        << (row.polls.polls > 0 ? ms(row.polls.total_ns / static_cast<std::int64_t>(row.polls.polls)) : "0") << "}";
    return out.str();
}

// std::map keeps its keys sorted, so reasons come out in key order. An empty map gives {}.
std::string reasons_json(const std::map<std::string, std::uint64_t>& reasons) {
    std::ostringstream out;
    out << "{";
    bool first = true;
    for (const auto& [reason, count] : reasons) {
        out << (first ? "" : ",") << "\"" << json_escape(reason) << "\":" << count;
        first = false;
    }
    out << "}";
    return out.str();
}

// Drives the receivers, the churn and the rows.
class Soak {
public:
    // options_ keeps a reference, so the Options passed in must outlive the Soak. Every slot
    // starts with a rejoin time of 0, meaning it is not waiting.
    Soak(const Options& options, std::uint64_t random_state)
        : options_(options),
          random_(random_state),
          receivers_(options.target, options.receivers, options.connect_batch),
          rejoin_at_(options.receivers, 0) {}

    void run() {
        // Samples the sender before any receiver connects; the summary reports these as
        // before_connect.
        before_ = sample_process(options_.pid);
        before_fds_ = count_open_fds(options_.pid);
        HealthPoller poller(options_.target.port, options_.health_hz, options_.page_every);
        start_ns_ = monotonic_ns();
        last_row_ns_ = start_ns_;
        const std::int64_t end_ns = start_ns_ + seconds_to_ns(options_.duration_s);
        last_proc_ = before_;
        // Opens the first window before connecting, so the first row also covers the connect
        // phase.
        receivers_.start_window();
        std::cerr << row_text_header();
        // Launches connects and polls until every slot has settled or 60 s have passed. That time
        // counts against --duration, because end_ns was fixed from start_ns_.
        while (!receivers_.all_settled() && monotonic_ns() < start_ns_ + seconds_to_ns(60)) {
            receivers_.launch_connects();
            receivers_.poll(5);
        }
        // Gaps are exponential with a mean of 1/leaves_per_s, so a rate of 2 gives gaps of 0.5 s
        // on average.
        std::exponential_distribution<double> leave_gap(options_.leaves_per_s);
        std::int64_t next_leave = monotonic_ns() + seconds_to_ns(leave_gap(random_));
        // Rows sit on a grid measured from start_ns_, not from the end of the connect phase.
        std::int64_t next_row = start_ns_ + seconds_to_ns(options_.row_s);
        for (std::int64_t now = monotonic_ns(); now < end_ns; now = monotonic_ns()) {
            receivers_.poll(5);
            now = monotonic_ns();
            // A long poll can make several leaves due at once. Adding each gap to next_leave,
            // rather than to now, keeps the average rate instead of letting it drift lower.
            while (now >= next_leave) {
                leave_one(now);
                next_leave += seconds_to_ns(leave_gap(random_));
            }
            refill(now);
            // next_row advances by one row length from its own value, so a late row does not shift
            // later rows off the grid.
            if (now >= next_row) {
                add_row(now, poller.take());
                next_row += seconds_to_ns(options_.row_s);
            }
        }
        // Writes a last row only if more than one second has passed since the previous one.
        if (monotonic_ns() - last_row_ns_ > seconds_to_ns(1)) {
            add_row(monotonic_ns(), poller.take());
        }
        receivers_.close_all();
    }

    // Joins, failures, drops, gaps and errors come from the run totals. Leaves, frames and polls
    // are summed from the rows, so a final stretch of a second or less that got no row counts only
    // in the first group.
    std::string summary_json(std::uint64_t random_state) const {
        const RunCounters& run = receivers_.run();
        std::array<std::uint64_t, 3> leaves{};
        std::uint64_t frames = 0;
        std::uint64_t polls = 0;
        std::uint64_t page_polls = 0;
        std::uint64_t poll_failures = 0;
        std::int64_t poll_max_ns = 0;
        for (const auto& row : rows_) {
            for (std::size_t style = 0; style < leaves.size(); ++style) {
                leaves[style] += row.leaves[style];
            }
            frames += row.frames;
            polls += row.polls.polls;
            page_polls += row.polls.page_polls;
            poll_failures += row.polls.failures;
            poll_max_ns = std::max(poll_max_ns, row.polls.max_ns);
        }
        std::ostringstream out;
        out << "{\"tool\":\"velmora-soak\",\"random_state\":" << random_state << ",\"receivers\":" << options_.receivers
            << ",\"duration_s\":" << fixed(options_.duration_s, 1)
            << ",\"leaves_per_s\":" << fixed(options_.leaves_per_s, 3)
            << ",\"rejoin_max_s\":" << fixed(options_.rejoin_max_s, 3)
            << ",\"health_hz\":" << fixed(options_.health_hz, 3) << ",\"page_every\":" << options_.page_every
            << ",\"row_s\":" << fixed(options_.row_s, 1) << ",\"pid\":" << options_.pid << ",\"before_connect\":{";
        if (before_) {
            out << "\"rss_kb\":" << before_->rss_kb << ",\"rss_anon_kb\":" << before_->rss_anon_kb
                << ",\"threads\":" << before_->threads << ",";
        }
        // fds reads 0 when the first count could not be taken.
        out << "\"fds\":" << before_fds_.value_or(0) << "},\"totals\":{\"joins\":" << run.connected
            << ",\"join_failures\":" << run.failed << ",\"leaves\":" << leaves[0] + leaves[1] + leaves[2];
        for (std::size_t style = 0; style < LEAVE_NAMES.size(); ++style) {
            out << ",\"leaves_" << LEAVE_NAMES[style] << "\":" << leaves[style];
        }
        out << ",\"drops\":" << run.dropped << ",\"sequence_gaps\":" << run.sequence_gaps
            << ",\"protocol_errors\":" << run.protocol_errors << ",\"format_mismatches\":" << run.format_mismatches
            << ",\"frames\":" << frames << ",\"polls\":" << polls << ",\"page_polls\":" << page_polls
            << ",\"poll_failures\":" << poll_failures << ",\"poll_max_ms\":" << ms(poll_max_ns)
            << "},\"join_failure_reasons\":" << reasons_json(run.failure_reasons)
            << ",\"poll_failure_reasons\":" << reasons_json(poll_failure_reasons_) << ",\"rows\":[";
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            out << (i == 0 ? "" : ",") << row_json(rows_[i]);
        }
        out << "]}";
        return out.str();
    }

private:
    // A random streaming receiver leaves in a random way; the draw is taken even when nobody
    // is streaming, so the sequence of draws depends on the random state alone.
    void leave_one(std::int64_t now) {
        // Each of the three draws is made once per call, before the search, and in the same order.
        std::uniform_int_distribution<std::size_t> pick(0, receivers_.size() - 1);
        std::uniform_int_distribution<std::size_t> style(0, LEAVE_NAMES.size() - 1);
        const std::size_t first = pick(random_);
        const std::size_t how = style(random_);
        const double rejoin_s = std::uniform_real_distribution<double>(0.0, options_.rejoin_max_s)(random_);
        // Walks forward from the picked slot with wrap-around and uses the first one that leave
        // accepts. With 4 slots and first = 3, it tries 3, 0, 1 and 2. If none accepts, nothing is
        // counted and no rejoin time is set.
        for (std::size_t step = 0; step < receivers_.size(); ++step) {
            const std::size_t index = (first + step) % receivers_.size();
            if (receivers_.leave(index, static_cast<LeaveStyle>(how))) {
                ++leaves_[how];
                // Setting the time here marks the slot as waiting, so refill does not draw a
                // second delay for it.
                rejoin_at_[index] = now + seconds_to_ns(rejoin_s);
                return;
            }
        }
    }

    // Every closed slot, whether this side closed it or the server did, connects again.
    void refill(std::int64_t now) {
        // Slots closed by the server still have a rejoin time of 0. They get a delay drawn on the
        // first pass that finds them closed, and rejoin once now reaches it.
        for (std::size_t index = 0; index < receivers_.size(); ++index) {
            if (!receivers_.is_closed(index)) {
                continue;
            }
            if (rejoin_at_[index] == 0) {
                rejoin_at_[index] =
                    now + seconds_to_ns(std::uniform_real_distribution<double>(0.0, options_.rejoin_max_s)(random_));
            } else if (now >= rejoin_at_[index]) {
                // Cleared before rejoining, so a slot that closes again gets a fresh delay.
                rejoin_at_[index] = 0;
                receivers_.rejoin(index);
            }
        }
    }

    void add_row(std::int64_t now, PollTally polls) {
        const RunCounters& run = receivers_.run();
        const WindowCounters& window = receivers_.window();
        Row row;
        row.index = rows_.size() + 1;
        row.t_s = static_cast<double>(now - start_ns_) / 1e9;
        row.proc = sample_process(options_.pid);
        row.fds = count_open_fds(options_.pid);
        if (row.proc && last_proc_) {
            // The growth in the sender's CPU ticks divided by ticks per second gives CPU seconds.
            // 30 CPU seconds over a 60 s row is 50%, and a sender with several busy threads can go
            // above 100.
            const double cpu_s = static_cast<double>(row.proc->cpu_ticks - last_proc_->cpu_ticks) /
                                 static_cast<double>(clock_ticks_per_second());
            row.cpu_percent = 100.0 * cpu_s / (static_cast<double>(now - last_row_ns_) / 1e9);
        }
        row.connected = receivers_.streaming();
        // counted_ holds the run totals from the last row, so these subtractions give what
        // happened since then.
        row.joins = run.connected - counted_.connected;
        row.join_failures = run.failed - counted_.failed;
        row.drops = run.dropped - counted_.dropped;
        row.gaps = run.sequence_gaps - counted_.sequence_gaps;
        row.protocol_errors = run.protocol_errors - counted_.protocol_errors;
        row.leaves = leaves_;
        row.frames = window.messages;
        row.frame_p99_ns = window.latency.quantile(0.99);
        row.frame_max_ns = window.latency.max();
        // Poll failure reasons are added to the run-wide map before polls is moved into the row.
        for (const auto& [reason, count] : polls.failure_reasons) {
            poll_failure_reasons_[reason] += count;
        }
        row.polls = std::move(polls);
        std::cerr << row_text(row) << std::flush;

        // The baselines are reset only after the row is built and printed, so the next row starts
        // from exactly this point.
        leaves_ = {};
        counted_ = run;
        last_proc_ = row.proc;
        last_row_ns_ = now;
        receivers_.start_window();
        rows_.push_back(std::move(row));
    }

    const Options& options_;
    std::mt19937_64 random_;
    ReceiverSet receivers_;
    std::vector<std::int64_t> rejoin_at_;  // 0: not waiting to join again
    // Leaves per style since the last row; add_row clears it.
    std::array<std::uint64_t, 3> leaves_{};
    // The run totals as they were at the last row.
    RunCounters counted_;
    std::optional<ProcSample> before_;
    std::optional<std::uint64_t> before_fds_;
    std::optional<ProcSample> last_proc_;
    std::int64_t start_ns_ = 0;
    std::int64_t last_row_ns_ = 0;
    std::vector<Row> rows_;
    std::map<std::string, std::uint64_t> poll_failure_reasons_;
};

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    // Printed so that the same sequence of random draws can be asked for again.
    const std::uint64_t random_state = options.random_state.value_or(std::random_device{}());
    std::cerr << "velmora-soak: random state " << random_state << " (repeat with --random-state " << random_state
              << "), " << options.receivers << " receivers, " << options.duration_s << " s, " << options.leaves_per_s
              << " leaves/s, health " << options.health_hz << " Hz\n";
    Soak soak(options, random_state);
    soak.run();
    std::cout << soak.summary_json(random_state) << std::endl;
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
