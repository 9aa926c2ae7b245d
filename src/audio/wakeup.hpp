#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::detail {

class WakeupRegistry;

// A coroutine suspended inside a shared structure (hub, queue) until some other thread
// wakes it. The structure keeps it in its list of waiters; the registry of the coroutine's
// execution context keeps it too, so that a context being destroyed can discard the
// suspended coroutine instead of leaving it to be resumed on a dead executor (or never
// freed: the coroutine's frame owns the handle that keeps the structure alive).
// Exactly one of wake() and the registry's shutdown acts on it.
class Wakeup {
public:
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    virtual ~Wakeup() = default;

    // Resumes the coroutine through its own executor. Any thread; only the first call counts.
    // The caller keeps a shared_ptr to this wakeup for the duration of the call.
    void wake();

protected:
    explicit Wakeup(WakeupRegistry& registry) noexcept : registry_(registry) {}

private:
    friend class WakeupRegistry;
    friend void wake_all(std::vector<std::shared_ptr<Wakeup>> wakeups);
    friend struct ResumeBatch;

    // Posts the handler to its executor.
    virtual void resume() = 0;
    // Runs the handler right here; the caller is running on the handler's executor.
    virtual void resume_here() = 0;
    virtual boost::asio::any_io_executor executor() const = 0;
    virtual void discard() noexcept = 0;

    bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }

    WakeupRegistry& registry_;
    std::atomic<bool> claimed_{false};
    // Guarded by the registry's mutex: the registry's own reference and its list links.
    std::shared_ptr<Wakeup> pinned_;
    Wakeup* prev_ = nullptr;
    Wakeup* next_ = nullptr;
};

// The suspended coroutines of one execution context. Discards them when the context
// shuts down, while its executor can still take the unwinding of their frames.
class WakeupRegistry final : public boost::asio::execution_context::service {
public:
    using key_type = WakeupRegistry;
    static inline boost::asio::execution_context::id id;

    explicit WakeupRegistry(boost::asio::execution_context& context);
    ~WakeupRegistry() override;

    void add(std::shared_ptr<Wakeup> wakeup);
    void remove(Wakeup& wakeup) noexcept;

private:
    void shutdown() override;

    std::mutex mutex_;
    Wakeup* head_ = nullptr;
};

// Wakes every one of `wakeups` (any thread). Runs of wakeups that share an executor are
// resumed by one posted function instead of one post each: with a thousand receivers waiting
// on the same context, a publish costs one hand-over to the context instead of a thousand.
void wake_all(std::vector<std::shared_ptr<Wakeup>> wakeups);

template <class Handler>
class HandlerWakeup final : public Wakeup {
public:
    HandlerWakeup(WakeupRegistry& registry, Handler handler)
        : Wakeup(registry), handler_(std::move(handler)) {}

private:
    void resume() override {
        Handler handler = std::move(*handler_);
        handler_.reset();
        auto executor = boost::asio::get_associated_executor(handler);
        boost::asio::post(executor, std::move(handler));
    }
    void resume_here() override {
        Handler handler = std::move(*handler_);
        handler_.reset();
        std::move(handler)();
    }
    boost::asio::any_io_executor executor() const override {
        return boost::asio::get_associated_executor(*handler_);
    }
    void discard() noexcept override { handler_.reset(); }

    std::optional<Handler> handler_;
};

// Suspends the calling coroutine until the wakeup handed to `park` is woken. `park` runs
// once the coroutine is suspended: under the structure's lock it either stores the wakeup
// where wakers will find it and returns true, or returns false when the awaited condition
// already holds (the coroutine then resumes at once). Checking and storing under the same
// lock as the wakers is what keeps a wake-up from being lost.
template <class Park>
boost::asio::awaitable<void> suspend_until_woken(Park park) {
    // Not a coroutine itself: one coroutine frame less per wait.
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [park = std::move(park)](auto handler) mutable {
            using Handler = decltype(handler);
            auto executor = boost::asio::get_associated_executor(handler);
            auto& registry = boost::asio::use_service<WakeupRegistry>(
                boost::asio::query(executor, boost::asio::execution::context));
            auto wakeup = std::make_shared<HandlerWakeup<Handler>>(registry, std::move(handler));
            registry.add(wakeup);
            if (!park(std::shared_ptr<Wakeup>(wakeup))) {
                wakeup->wake();
            }
        },
        boost::asio::use_awaitable);
}

}  // namespace velmora::detail
