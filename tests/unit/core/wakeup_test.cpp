// The wake-up primitive under the hub and the queue: a coroutine parks inside a shared
// structure and another thread wakes it, through the coroutine's own executor; a context that
// shuts down discards what is still parked instead of leaving it to be resumed later.

#include "core/wakeup.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace velmora {
namespace {

namespace asio = boost::asio;
using detail::Wakeup;
using namespace std::chrono_literals;

// Where parked coroutines leave their wakeups for the test to wake, as a hub keeps its
// waiting receivers.
class Parking {
public:
    bool park(std::shared_ptr<Wakeup> wakeup) {
        std::lock_guard lock(mutex_);
        parked_.push_back(std::move(wakeup));
        return true;
    }
    std::vector<std::shared_ptr<Wakeup>> take() {
        std::lock_guard lock(mutex_);
        return std::move(parked_);
    }
    // Waits until `count` wakeups are parked; false when a generous bound passes first.
    bool wait_for(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (parked_.size() >= count) {
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Wakeup>> parked_;
};

// An io_context run by a thread of its own for the test's life.
class RunningContext {
public:
    RunningContext() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~RunningContext() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    asio::io_context& io() { return io_; }
    std::thread::id thread_id() const { return thread_.get_id(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

TEST(Wakeup, AParkThatFindsTheConditionHoldingResumesAtOnce) {
    asio::io_context io;
    bool resumed = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await detail::suspend_until_woken([](std::shared_ptr<Wakeup>) { return false; });
            resumed = true;
        },
        asio::detached);
    io.run();
    EXPECT_TRUE(resumed);
}

TEST(Wakeup, AWakeFromAnotherThreadResumesOnTheWaitersOwnThreadOnce) {
    RunningContext context;
    Parking parking;
    std::atomic<int> resumed{0};
    std::atomic<bool> on_own_thread{false};
    asio::co_spawn(
        context.io(),
        [&]() -> asio::awaitable<void> {
            co_await detail::suspend_until_woken([&](std::shared_ptr<Wakeup> w) { return parking.park(std::move(w)); });
            on_own_thread = std::this_thread::get_id() == context.thread_id();
            ++resumed;
        },
        asio::detached);
    ASSERT_TRUE(parking.wait_for(1));
    const auto parked = parking.take();
    parked.front()->wake();
    parked.front()->wake();  // only the first wake after the suspension counts
    ASSERT_TRUE(wait_until([&] { return resumed > 0; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(on_own_thread);
}

// The frame of a coroutine parked when its context goes is destroyed, never resumed; a wake
// that comes later finds nothing to do.
TEST(Wakeup, AContextShuttingDownDiscardsItsParkedCoroutines) {
    Parking parking;
    bool resumed = false;
    bool frame_destroyed = false;
    struct Witness {
        bool* destroyed;
        ~Witness() { *destroyed = true; }
    };
    {
        asio::io_context io;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                const Witness witness{&frame_destroyed};
                co_await detail::suspend_until_woken(
                    [&](std::shared_ptr<Wakeup> w) { return parking.park(std::move(w)); });
                resumed = true;
            },
            asio::detached);
        io.poll();  // the coroutine starts and parks; its wait keeps the context busy for ever
        ASSERT_TRUE(parking.wait_for(1));
        EXPECT_FALSE(frame_destroyed);
    }
    EXPECT_TRUE(frame_destroyed);
    EXPECT_FALSE(resumed);
    for (const auto& wakeup : parking.take()) {
        wakeup->wake();
    }
    EXPECT_FALSE(resumed);
}

// A waiter that waits again and again keeps one wakeup for all its waits.
TEST(Wakeup, AKeptWakeupServesEveryWaitOfItsOwner) {
    RunningContext context;
    Parking parking;
    std::atomic<int> waits_done{0};
    std::vector<const Wakeup*> used;
    std::mutex used_mutex;
    asio::co_spawn(
        context.io(),
        [&]() -> asio::awaitable<void> {
            std::shared_ptr<Wakeup> kept;
            for (int i = 0; i < 3; ++i) {
                co_await detail::suspend_until_woken(
                    kept, [&](std::shared_ptr<Wakeup> w) { return parking.park(std::move(w)); });
                {
                    std::lock_guard lock(used_mutex);
                    used.push_back(kept.get());
                }
                ++waits_done;
            }
            kept->retire();
        },
        asio::detached);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(parking.wait_for(1)) << "wait " << i;
        parking.take().front()->wake();
        ASSERT_TRUE(wait_until([&] { return waits_done > i; })) << "wait " << i;
    }
    std::lock_guard lock(used_mutex);
    ASSERT_EQ(used.size(), 3u);
    EXPECT_EQ(used[0], used[1]);
    EXPECT_EQ(used[1], used[2]);
}

TEST(Wakeup, WakeAllResumesEveryParkedCoroutine) {
    RunningContext context;
    Parking parking;
    constexpr int WAITERS = 600;  // more than one batch of resumptions
    std::atomic<int> resumed{0};
    for (int i = 0; i < WAITERS; ++i) {
        asio::co_spawn(
            context.io(),
            [&]() -> asio::awaitable<void> {
                co_await detail::suspend_until_woken(
                    [&](std::shared_ptr<Wakeup> w) { return parking.park(std::move(w)); });
                ++resumed;
            },
            asio::detached);
    }
    ASSERT_TRUE(parking.wait_for(WAITERS));
    auto parked = parking.take();
    parked.push_back(parked.front());  // a second wake of the same one counts once
    detail::wake_all(std::move(parked));
    ASSERT_TRUE(wait_until([&] { return resumed == WAITERS; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(resumed, WAITERS);
}

}  // namespace
}  // namespace velmora
