#include "web/send_watchdog.hpp"

#include <boost/asio/socket_base.hpp>

namespace velmora {

SendWatchdog::SendWatchdog(const boost::asio::any_io_executor& executor, boost::asio::ip::tcp::socket& socket,
                           std::chrono::steady_clock::duration check_period)
    : state_(std::make_shared<State>(executor, socket.native_handle(), check_period)) {
    std::lock_guard lock(state_->mutex);
    arm(state_);
}

SendWatchdog::~SendWatchdog() {
    // A check already under way finishes before this returns; one queued later finds the
    // watchdog gone and stops.
    std::lock_guard lock(state_->mutex);
    state_->watching = false;
    state_->timer.cancel();
}

void SendWatchdog::arm(const std::shared_ptr<State>& state) {
    state->timer.expires_after(state->check_period);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
        std::lock_guard lock(state->mutex);
        if (ec || !state->watching) {
            return;
        }
        const auto deadline = state->deadline.load(std::memory_order_relaxed);
        if (deadline != NO_DEADLINE && std::chrono::steady_clock::now().time_since_epoch().count() >= deadline) {
            // Both directions: the pending write fails at once and the connection ends. The
            // socket_base constant is the system's own value (SHUT_RDWR, SD_BOTH).
            static_cast<void>(::shutdown(state->socket_handle, boost::asio::socket_base::shutdown_both));
            return;
        }
        arm(state);
    });
}

}  // namespace velmora
