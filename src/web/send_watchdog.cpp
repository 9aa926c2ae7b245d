#include "web/send_watchdog.hpp"

namespace velmora {

SendWatchdog::SendWatchdog(const boost::asio::any_io_executor& executor, boost::beast::tcp_stream& stream,
                           std::chrono::steady_clock::duration limit)
    : state_(std::make_shared<State>(State{boost::asio::steady_timer(executor), &stream, limit, std::nullopt})) {
    arm(state_);
}

SendWatchdog::~SendWatchdog() {
    // A check already queued still runs; it finds no stream and stops.
    state_->stream = nullptr;
    state_->timer.cancel();
}

void SendWatchdog::arm(const std::shared_ptr<State>& state) {
    // Checking at half the limit ends a stalled write between one and one and a half limits.
    state->timer.expires_after(state->limit / 2);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
        if (ec || state->stream == nullptr) {
            return;
        }
        if (state->pending_since && std::chrono::steady_clock::now() - *state->pending_since >= state->limit) {
            state->stream->close();  // the pending write fails and the connection ends
            return;
        }
        arm(state);
    });
}

}  // namespace velmora
