#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::detail {

class WakeupList;

// A coroutine suspended inside a shared structure (hub, queue) until some other thread
// wakes it. The structure keeps it in its list of waiters; the list of the coroutine's
// execution context keeps it too, so that a context being destroyed can discard the
// suspended coroutine instead of leaving it to be resumed on a dead executor (or never
// freed: the coroutine's frame owns the handle that keeps the structure alive).
// Exactly one of wake() and the context's shutdown acts on each suspension.
//
// A one-shot wakeup serves a single wait and leaves the context's list when woken. A kept
// one belongs to one waiter for the waiter's whole life and serves every one of its waits:
// it joins the context's list once and leaves it when its owner retires it, so a wait costs
// no allocation and no lock of that list.
class Wakeup {
public:
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    virtual ~Wakeup() = default;

    // Resumes the coroutine through its own executor. Any thread; only the first call after
    // the coroutine suspended counts. The caller keeps a shared_ptr to this wakeup for the
    // duration of the call.
    void wake();

    // A kept wakeup's owner is done with it: it leaves its context's list.
    void retire() noexcept;

    // Whether this wakeup can hold a handler of the given type for the given execution
    // context: made for both, and that context has not shut down (a context made later at
    // the same address is another one).
    bool serves(const void* handler_type, const boost::asio::execution_context* context) const noexcept;

protected:
    enum class Use { once, kept };
    Wakeup(std::shared_ptr<WakeupList> list, const boost::asio::execution_context& context, Use use) noexcept
        : list_(std::move(list)), context_(&context), use_(use) {}

    // A handler has been stored: from now on a waker may claim it.
    void mark_armed() noexcept { armed_.store(true, std::memory_order_release); }

private:
    friend class WakeupList;
    friend void wake_all(std::vector<std::shared_ptr<Wakeup>> wakeups);
    friend struct ResumeBatch;

    // Posts the handler to its executor.
    virtual void resume() = 0;
    // Runs the handler right here; the caller is running on the handler's executor.
    virtual void resume_here() = 0;
    virtual boost::asio::any_io_executor executor() const = 0;
    virtual void discard() noexcept = 0;
    virtual const void* handler_type() const noexcept = 0;

    // Takes the stored handler for whoever calls first (a waker or the shutdown).
    bool claim() noexcept { return armed_.exchange(false, std::memory_order_acq_rel); }
    // A claimed one-shot wakeup leaves the context's list; a kept one stays for the next wait.
    void leave_list_if_once() noexcept;

    const std::shared_ptr<WakeupList> list_;
    const boost::asio::execution_context* const context_;
    const Use use_;
    std::atomic<bool> armed_{false};
    // Guarded by the list's mutex: the list's own reference and its links.
    std::shared_ptr<Wakeup> pinned_;
    Wakeup* prev_ = nullptr;
    Wakeup* next_ = nullptr;
};

// The suspended coroutines of one execution context. Shared by the context's registry and
// every wakeup in it, so that a kept wakeup outliving its context can still leave it.
class WakeupList {
public:
    void add(std::shared_ptr<Wakeup> wakeup);
    void remove(Wakeup& wakeup) noexcept;
    // Discards every coroutine still suspended and empties the list for good: its context is
    // shutting down.
    void discard_all();
    bool shut_down() const noexcept { return shut_down_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> shut_down_{false};
    std::mutex mutex_;
    Wakeup* head_ = nullptr;
};

// Discards the context's suspended coroutines when it shuts down, while its executor can
// still take the unwinding of their frames.
class WakeupRegistry final : public boost::asio::execution_context::service {
public:
    using key_type = WakeupRegistry;
    static inline boost::asio::execution_context::id id;

    explicit WakeupRegistry(boost::asio::execution_context& context);
    ~WakeupRegistry() override;

    const std::shared_ptr<WakeupList>& list() const noexcept { return list_; }
    boost::asio::execution_context& context() const noexcept { return context_; }

private:
    void shutdown() override;

    boost::asio::execution_context& context_;
    const std::shared_ptr<WakeupList> list_ = std::make_shared<WakeupList>();
};

// Wakes every one of `wakeups` (any thread). Runs of wakeups that share an executor are
// resumed by one posted function instead of one post each: with a thousand receivers waiting
// on the same context, a publish costs one hand-over to the context instead of a thousand.
void wake_all(std::vector<std::shared_ptr<Wakeup>> wakeups);

template <class Handler>
inline constexpr char handler_type_tag = 0;

template <class Handler>
class HandlerWakeup final : public Wakeup {
public:
    HandlerWakeup(WakeupRegistry& registry, Use use) : Wakeup(registry.list(), registry.context(), use) {}

    // Stores the handler of the wait that begins.
    void arm(Handler handler) {
        handler_.emplace(std::move(handler));
        mark_armed();
    }

    // This wakeup when it can serve a wait for this handler on this context.
    static HandlerWakeup* reusable(Wakeup* wakeup, const boost::asio::execution_context& context) noexcept {
        if (wakeup == nullptr || !wakeup->serves(&handler_type_tag<Handler>, &context)) {
            return nullptr;
        }
        return static_cast<HandlerWakeup*>(wakeup);
    }

    using Wakeup::Use;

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
    boost::asio::any_io_executor executor() const override { return boost::asio::get_associated_executor(*handler_); }
    void discard() noexcept override { handler_.reset(); }
    const void* handler_type() const noexcept override { return &handler_type_tag<Handler>; }

    std::optional<Handler> handler_;
};

template <class Handler>
boost::asio::execution_context& context_of(const Handler& handler) {
    return boost::asio::query(boost::asio::get_associated_executor(handler), boost::asio::execution::context);
}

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
            using Wakeup = HandlerWakeup<decltype(handler)>;
            auto& registry = boost::asio::use_service<WakeupRegistry>(context_of(handler));
            auto wakeup = std::make_shared<Wakeup>(registry, Wakeup::Use::once);
            wakeup->arm(std::move(handler));
            registry.list()->add(wakeup);
            if (!park(std::shared_ptr<detail::Wakeup>(wakeup))) {
                wakeup->wake();
            }
        },
        boost::asio::use_awaitable);
}

// The same for a waiter that waits again and again: the wakeup in `kept` (made on the first
// wait, or again when the coroutine moved to another context) serves every wait. The owner
// of `kept` retires it when it is done waiting for good.
template <class Park>
boost::asio::awaitable<void> suspend_until_woken(std::shared_ptr<Wakeup>& kept, Park park) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [&kept, park = std::move(park)](auto handler) mutable {
            using Wakeup = HandlerWakeup<decltype(handler)>;
            // Finding the context's registry takes the context's lock: only a fresh wakeup does.
            auto& context = context_of(handler);
            Wakeup* wakeup = Wakeup::reusable(kept.get(), context);
            if (wakeup == nullptr) {
                if (kept) {
                    kept->retire();
                }
                auto& registry = boost::asio::use_service<WakeupRegistry>(context);
                auto fresh = std::make_shared<Wakeup>(registry, Wakeup::Use::kept);
                registry.list()->add(fresh);
                wakeup = fresh.get();
                kept = std::move(fresh);
            }
            wakeup->arm(std::move(handler));
            if (!park(kept)) {
                wakeup->wake();
            }
        },
        boost::asio::use_awaitable);
}

}  // namespace velmora::detail
