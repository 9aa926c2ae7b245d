#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velmora {

// Ends a connection whose current write has been waiting longer than its limit. It checks on
// a coarse period instead of arming a deadline per write: a per-write deadline costs two timer
// operations for every message on every connection.
//
// The connection's coroutine runs without a strand, so the check may run on another thread
// at the same moment as a write. It therefore never touches the socket object: it shuts down
// the socket's descriptor with a plain system call, which makes the pending write fail, and
// it does so only while the watchdog lives (the owner destroys the watchdog before it closes
// the socket, so the descriptor cannot have been reused). Marking writes is lock-free.
class SendWatchdog {
public:
    SendWatchdog(const boost::asio::any_io_executor& executor, boost::asio::ip::tcp::socket& socket,
                 std::chrono::steady_clock::duration check_period);
    ~SendWatchdog();
    SendWatchdog(const SendWatchdog&) = delete;
    SendWatchdog& operator=(const SendWatchdog&) = delete;

    // The write beginning now must finish within `limit` (cut between `limit` and `limit`
    // plus the check period).
    void write_started(std::chrono::steady_clock::duration limit) {
        state_->deadline.store((std::chrono::steady_clock::now() + limit).time_since_epoch().count(),
                               std::memory_order_relaxed);
    }
    void write_finished() { state_->deadline.store(NO_DEADLINE, std::memory_order_relaxed); }

private:
    using Ticks = std::chrono::steady_clock::rep;
    static constexpr Ticks NO_DEADLINE = std::chrono::steady_clock::duration::max().count();

    struct State {
        State(const boost::asio::any_io_executor& executor, boost::asio::ip::tcp::socket::native_handle_type handle,
              std::chrono::steady_clock::duration period)
            : timer(executor), socket_handle(handle), check_period(period) {}

        std::mutex mutex;  // serialises the timer's calls and `watching` across threads
        boost::asio::steady_timer timer;
        bool watching = true;
        const boost::asio::ip::tcp::socket::native_handle_type socket_handle;
        const std::chrono::steady_clock::duration check_period;
        std::atomic<Ticks> deadline{NO_DEADLINE};
    };
    // Called with the state's mutex held.
    static void arm(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace velmora
