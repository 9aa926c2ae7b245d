#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace velmora {

// Closes a stream whose current write has been waiting longer than a limit. It checks on a
// coarse period instead of arming a deadline per write: a per-write deadline costs two timer
// operations for every message on every connection. Must be used on the stream's strand.
class SendWatchdog {
public:
    SendWatchdog(const boost::asio::any_io_executor& executor, boost::beast::tcp_stream& stream,
                 std::chrono::steady_clock::duration limit);
    ~SendWatchdog();
    SendWatchdog(const SendWatchdog&) = delete;
    SendWatchdog& operator=(const SendWatchdog&) = delete;

    void write_started() { state_->pending_since = std::chrono::steady_clock::now(); }
    void write_finished() { state_->pending_since.reset(); }

private:
    struct State {
        boost::asio::steady_timer timer;
        boost::beast::tcp_stream* stream;  // null once the watchdog is gone
        std::chrono::steady_clock::duration limit;
        std::optional<std::chrono::steady_clock::time_point> pending_since;
    };
    static void arm(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace velmora
