// A link with jitter on purpose, for the listener benches: relays TCP connections on
// 127.0.0.1 to a sender and delays what the sender sends. Normally every byte waits a short,
// fixed time; every few seconds the link stalls, like a busy Wi-Fi link, and what the sender
// sent meanwhile comes out at once at the stall's end. What the client sends passes at once.
//
// With --delay-ms the link is slow both ways alike, as a real one is: what the client sends
// waits as long as what the sender sends, and stalls with it. --sender-delay-ms delays only
// what the sender sends, for a link whose way out is slower than its way back; given with
// --delay-ms, the client's side keeps that delay and the sender's side takes this one.
//
// It can also cut the link now and then, as a Wi-Fi hand-over or a router restart does: every
// relayed connection is dropped, and new ones are turned away (accepted and closed at once) for
// the cut's length.
//
// Prints "relay: 127.0.0.1:PORT" once it listens and a line for each stall and each cut on
// standard error.

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view USAGE =
    "usage: velmora_bench_jitter_relay --to-port PORT [--port P] [--delay-ms D] [--sender-delay-ms DS]\n"
    "                                  [--stall-ms MIN[-MAX]] [--every-ms E] [--stalls N] [--pattern S]\n"
    "                                  [--no-stalls] [--cut-ms C1,C2,... [--cut-every-ms F]]\n"
    "Relays connections to 127.0.0.1:PORT on 127.0.0.1:P (default: any free port). What the\n"
    "sender sends waits 1 ms and what the client sends passes at once; with D, both wait D ms\n"
    "and the stalls hold both; with DS, what the sender sends waits DS ms instead. Every E ms\n"
    "(default 4000) the link stalls for MIN to MAX ms (default 40-150, drawn by pattern S,\n"
    "default 1), N times (default 0: without end); --no-stalls keeps it calm.\n"
    "With --cut-ms, every F ms (default 10000) the link is cut for C1, then C2, ... ms: its\n"
    "connections dropped and new ones turned away (--stalls 0 then means no stalls).\n";

struct Options {
    std::uint16_t to_port = 0;
    std::uint16_t port = 0;
    std::chrono::milliseconds sender_delay{1};  // on what the sender sends
    std::chrono::milliseconds client_delay{0};  // on what the client sends, when `both_ways`
    bool both_ways = false;                     // what the client sends is held too, stalls included
    bool sender_delay_given = false;
    bool no_stalls = false;
    std::chrono::milliseconds stall_min{40};
    std::chrono::milliseconds stall_max{150};
    std::chrono::milliseconds every{4000};
    unsigned stalls = 0;
    unsigned pattern = 1;  // which pseudo-random lengths the stalls take
    std::vector<std::chrono::milliseconds> cuts;
    std::chrono::milliseconds cut_every{10000};
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    args.read_flags({
        {"--to-port", [&] { options.to_port = args.positive_number<std::uint16_t>(); }},
        {"--port", [&] { options.port = args.number<std::uint16_t>(); }},
        {"--delay-ms",
         [&] {
             options.client_delay = std::chrono::milliseconds(args.number<unsigned>());
             options.both_ways = true;
         }},
        {"--sender-delay-ms",
         [&] {
             options.sender_delay = std::chrono::milliseconds(args.number<unsigned>());
             options.sender_delay_given = true;
         }},
        {"--no-stalls", [&] { options.no_stalls = true; }},
        {"--stall-ms",
         [&] {
             const std::string range = args.text();
             const auto dash = range.find('-');
             options.stall_min = std::chrono::milliseconds(std::stoul(range.substr(0, dash)));
             options.stall_max = dash == std::string::npos
                                     ? options.stall_min
                                     : std::chrono::milliseconds(std::stoul(range.substr(dash + 1)));
             if (options.stall_max < options.stall_min) {
                 args.fail("--stall-ms: MIN-MAX with MIN <= MAX");
             }
         }},
        {"--every-ms", [&] { options.every = std::chrono::milliseconds(args.positive_number<unsigned>()); }},
        {"--stalls", [&] { options.stalls = args.number<unsigned>(); }},
        {"--pattern", [&] { options.pattern = args.number<unsigned>(); }},
        {"--cut-ms",
         [&] {
             const std::string list = args.text();
             for (std::size_t at = 0; at <= list.size();) {
                 const auto comma = std::min(list.find(',', at), list.size());
                 options.cuts.emplace_back(std::stoul(list.substr(at, comma - at)));
                 at = comma + 1;
             }
         }},
        {"--cut-every-ms", [&] { options.cut_every = std::chrono::milliseconds(args.positive_number<unsigned>()); }},
    });
    if (options.to_port == 0) {
        args.fail("--to-port is required");
    }
    if (options.both_ways && !options.sender_delay_given) {
        options.sender_delay = options.client_delay;
    }
    return options;
}

// Which way bytes go over the link.
enum class Way { from_sender, from_client };

// When the bytes read at a moment may leave: after the way's fixed delay, or at the end of the
// stall under way, and never before the bytes read earlier the same way. Both ways see the
// same stalls.
class LinkSchedule {
public:
    LinkSchedule(const Options& options, Clock::time_point start)
        : options_(options), random_(options.pattern), next_stall_(start + options.every) {}

    Clock::time_point release_time(Clock::time_point read_at, Way way) {
        while (!options_.no_stalls && read_at >= next_stall_ &&
               (options_.stalls == 0 ? options_.cuts.empty() : stalls_ < options_.stalls)) {
            std::uniform_int_distribution<long> length(options_.stall_min.count(), options_.stall_max.count());
            stall_begin_ = next_stall_;
            stall_end_ = next_stall_ + std::chrono::milliseconds(length(random_));
            ++stalls_;
            std::fprintf(stderr, "stall %u: %lld ms\n", stalls_,
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(stall_end_ - stall_begin_).count()));
            next_stall_ += options_.every;
        }
        auto release = read_at + (way == Way::from_sender ? options_.sender_delay : options_.client_delay);
        if (read_at >= stall_begin_ && read_at < stall_end_) {
            release = std::max(release, stall_end_);
        }
        auto& last = last_release_[way == Way::from_sender ? 0 : 1];
        last = std::max(last, release);
        return last;
    }

private:
    const Options& options_;
    std::mt19937 random_;
    Clock::time_point next_stall_;
    Clock::time_point stall_begin_{};
    Clock::time_point stall_end_{};
    std::array<Clock::time_point, 2> last_release_{};
    unsigned stalls_ = 0;
};

struct Held {
    Clock::time_point release;
    std::vector<char> bytes;
};

// The client's side to the sender's, as it comes.
asio::awaitable<void> pass(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::vector<char> buffer(16384);
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n =
            co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || co_await asio::async_write(*to, asio::buffer(buffer.data(), n),
                                             asio::redirect_error(asio::use_awaitable, ec)) != n) {
            break;
        }
    }
    from->close(ec);
    to->close(ec);
}

// One side to the other, each read held until the schedule releases it.
asio::awaitable<void> hold_and_pass(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to,
                                    std::shared_ptr<LinkSchedule> schedule, Way way) {
    auto executor = co_await asio::this_coro::executor;
    auto held = std::make_shared<std::deque<Held>>();
    auto wake = std::make_shared<asio::steady_timer>(executor, Clock::time_point::max());
    auto reading = std::make_shared<bool>(true);
    asio::co_spawn(
        executor,
        [from, held, wake, reading, schedule, way]() -> asio::awaitable<void> {
            std::vector<char> buffer(16384);
            boost::system::error_code ec;
            for (;;) {
                const std::size_t n =
                    co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) {
                    break;
                }
                held->push_back({schedule->release_time(Clock::now(), way), {buffer.begin(), buffer.begin() + n}});
                wake->cancel();
            }
            *reading = false;
            wake->cancel();
        },
        asio::detached);
    boost::system::error_code ec;
    while (*reading || !held->empty()) {
        wake->expires_at(held->empty() ? Clock::time_point::max() : held->front().release);
        co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        while (!held->empty() && held->front().release <= Clock::now()) {
            const Held next = std::move(held->front());
            held->pop_front();
            co_await asio::async_write(*to, asio::buffer(next.bytes), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                from->close(ec);
                co_return;
            }
        }
    }
    to->close(ec);
}

// Whether the link is up, and the connections it carries, for cutting them all at once.
struct Link {
    bool down = false;
    std::vector<std::weak_ptr<tcp::socket>> sockets;
    void cut() {
        down = true;
        for (auto& held : sockets) {
            if (auto socket = held.lock()) {
                boost::system::error_code ignored;
                socket->close(ignored);
            }
        }
        sockets.clear();
    }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Cuts the link as the options say, with a line on standard error at each cut and each return
// (seconds since the relay started, and the wall clock, for matching with other programs' logs).
asio::awaitable<void> cut_now_and_then(std::shared_ptr<Link> link, const Options& options) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto start = Clock::now();
    auto next = start;
    for (std::size_t cut = 0; cut < options.cuts.size(); ++cut) {
        next += options.cut_every;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
        link->cut();
        std::fprintf(stderr, "cut %zu: %lld ms, at %.3f s (%.3f)\n", cut + 1,
                     static_cast<long long>(options.cuts[cut].count()), seconds_since(start),
                     std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        timer.expires_at(next + options.cuts[cut]);
        co_await timer.async_wait(asio::use_awaitable);
        link->down = false;
        std::fprintf(stderr, "through %zu: at %.3f s (%.3f)\n", cut + 1, seconds_since(start),
                     std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    }
}

asio::awaitable<void> relay(tcp::socket client, const Options& options, std::shared_ptr<Link> link) {
    auto executor = co_await asio::this_coro::executor;
    auto near = std::make_shared<tcp::socket>(std::move(client));
    if (link->down) {
        co_return;  // turned away: the socket closes here
    }
    auto far = std::make_shared<tcp::socket>(executor);
    link->sockets.push_back(near);
    link->sockets.push_back(far);
    boost::system::error_code ec;
    co_await far->async_connect({asio::ip::address_v4::loopback(), options.to_port},
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        std::cerr << "cannot reach 127.0.0.1:" << options.to_port << ": " << ec.message() << "\n";
        co_return;
    }
    near->set_option(tcp::no_delay(true));
    far->set_option(tcp::no_delay(true));
    auto schedule = std::make_shared<LinkSchedule>(options, Clock::now());
    if (options.both_ways) {
        asio::co_spawn(executor, hold_and_pass(near, far, schedule, Way::from_client), asio::detached);
    } else {
        asio::co_spawn(executor, pass(near, far), asio::detached);
    }
    co_await hold_and_pass(far, near, schedule, Way::from_sender);
}

asio::awaitable<void> accept(tcp::acceptor& acceptor, const Options& options, std::shared_ptr<Link> link) {
    for (;;) {
        tcp::socket client = co_await acceptor.async_accept(asio::use_awaitable);
        asio::co_spawn(acceptor.get_executor(), relay(std::move(client), options, link), asio::detached);
    }
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    asio::io_context context(1);
    tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), options.port});
    std::cout << "relay: 127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { context.stop(); });
    auto link = std::make_shared<Link>();
    asio::co_spawn(context, accept(acceptor, options, link), asio::detached);
    if (!options.cuts.empty()) {
        asio::co_spawn(context, cut_now_and_then(link, options), asio::detached);
    }
    context.run();
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
