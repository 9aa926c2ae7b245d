/*
 * Runs a background thread that, at a fixed rate, fetches /health over a new loopback connection,
 * and / instead on every page_every-th poll, timing each fetch and counting the outcomes. run()
 * calls fetch(), then record(), which updates tally_ under mutex_. take() swaps the tally out
 * under the same lock, so each poll is counted in exactly one take() result. fetch() reports a
 * failure as text and success as an empty string.
 */
#include "health_poller.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "chunk_layout.hpp"
#include "unique_fd.hpp"

namespace velmora::bench {
namespace {

// Caps how much of one answer is kept, so a runaway body ends the poll as a failure instead of
// growing the string without bound.
constexpr std::size_t MAX_ANSWER_BYTES = 4 * 1024 * 1024;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// One request on a fresh connection, read to the end; empty when the answer was a 200 with a body.
std::string fetch(std::uint16_t port, std::string_view path) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return errno_text("socket");
    }
    // With 5 s timeouts in both directions, a stalled server makes a blocking send or recv fail
    // with EAGAIN instead of holding the thread; recv maps that to the "within 5 s" text.
    const timeval timeout{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return errno_text("connect");
    }
    const std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send also
    // counts as a failure.
    if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return errno_text("send");
    }
    std::string answer;
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        const ssize_t got = recv(fd.get(), buffer.data(), buffer.size(), 0);
        // The request asks for Connection: close, so the server closing the stream marks the end
        // of the answer.
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN ? "no complete answer within 5 s" : errno_text("recv");
        }
        answer.append(buffer.data(), static_cast<std::size_t>(got));
        if (answer.size() > MAX_ANSWER_BYTES) {
            return "answer larger than 4 MiB";
        }
    }
    if (!answer.starts_with("HTTP/1.1 200 ")) {
        // Quotes at most 40 characters of the first line; with no '\r' at all, find gives npos and
        // the minimum is still 40.
        return "status line: " + answer.substr(0, std::min<std::size_t>(answer.find('\r'), 40));
    }
    const std::size_t head_end = answer.find("\r\n\r\n");
    // A head ending exactly at the end of the data means no body bytes arrived.
    if (head_end == std::string::npos || head_end + 4 == answer.size()) {
        return "answer without a body";
    }
    return {};
}

}  // namespace

// polls_per_s is held to at least 0.01, so the period is at most 100 s; 4 polls per second gives
// 250000000 ns. page_every 0 becomes 1, which makes every poll fetch /. thread_ is declared last,
// so it starts only after the other members are set.
HealthPoller::HealthPoller(std::uint16_t port, double polls_per_s, std::uint32_t page_every)
    : port_(port),
      period_ns_(static_cast<std::int64_t>(1e9 / std::max(polls_per_s, 0.01))),
      page_every_(std::max<std::uint32_t>(page_every, 1)),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

PollTally HealthPoller::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(tally_, PollTally{});
}

void HealthPoller::run(const std::stop_token& stop) {
    std::int64_t next = monotonic_ns();
    // Counting from 1 makes the page_every-th poll the first page fetch: with page_every 5, polls
    // 5, 10, 15 fetch /.
    for (std::uint64_t count = 1; !stop.stop_requested(); ++count) {
        const bool page = count % page_every_ == 0;
        const std::int64_t start = monotonic_ns();
        const std::string failure = fetch(port_, page ? "/" : "/health");
        record(page, monotonic_ns() - start, failure);
        // next advances by whole periods from the first poll rather than from the end of each
        // fetch, so a slow fetch shortens the following wait, and a poll that is already late
        // starts at once.
        next += period_ns_;
        // Sleeps in short steps so that stopping never waits for a whole period.
        while (!stop.stop_requested() && monotonic_ns() < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void HealthPoller::record(bool page, std::int64_t elapsed_ns, const std::string& failure) {
    const std::lock_guard lock(mutex_);
    ++tally_.polls;
    tally_.page_polls += page ? 1 : 0;
    tally_.max_ns = std::max(tally_.max_ns, elapsed_ns);
    tally_.total_ns += elapsed_ns;
    if (!failure.empty()) {
        ++tally_.failures;
        // Failures are grouped by path and text, so the same error on both paths is counted apart.
        ++tally_.failure_reasons[std::string(page ? "GET /: " : "GET /health: ") + failure];
    }
}

}  // namespace velmora::bench
