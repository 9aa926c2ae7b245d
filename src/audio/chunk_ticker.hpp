#pragma once

#include <chrono>

#include "core/asio_awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/wait_traits.hpp>

#include "audio/chunk.hpp"

namespace velmora {

// A periodic tick on absolute deadlines: the first tick is due at once, tick k at
// start + k × period. A tick that is overdue (the task fell behind) completes at once, so
// missed ticks fire back to back until the schedule is caught up; none is skipped and the
// schedule never shifts, which keeps a producer at exactly one chunk per period on average.
// The clock is a parameter so that tests can drive time by hand.
template <class Clock = std::chrono::steady_clock, class WaitTraits = boost::asio::wait_traits<Clock>>
class BasicChunkTicker {
public:
    using clock_type = Clock;
    using duration = typename Clock::duration;
    using time_point = typename Clock::time_point;

    explicit BasicChunkTicker(const boost::asio::any_io_executor& executor,
                              duration period = std::chrono::milliseconds(CHUNK_MS))
        : timer_(executor), next_(Clock::now()), period_(period) {}

    // Completes when the next tick is due. Throws boost::system::system_error when the
    // wait is cancelled.
    boost::asio::awaitable<void> next_tick() {
        timer_.expires_at(next_);
        co_await timer_.async_wait(boost::asio::use_awaitable);
        next_ += period_;
    }

    // When the tick after the one last waited for is due.
    time_point next_deadline() const { return next_; }

private:
    boost::asio::basic_waitable_timer<Clock, WaitTraits, boost::asio::any_io_executor> timer_;
    time_point next_;
    duration period_;
};

using ChunkTicker = BasicChunkTicker<>;

}  // namespace velmora
