#include "core/wakeup.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/defer.hpp>

namespace velmora::detail {

void Wakeup::wake() {
    if (!claim()) {
        return;
    }
    leave_list_if_once();
    resume();
}

void Wakeup::retire() noexcept { list_->remove(*this); }

bool Wakeup::serves(const void* handler_type, const boost::asio::execution_context* context) const noexcept {
    return handler_type == this->handler_type() && context == context_ && !list_->shut_down();
}

void Wakeup::leave_list_if_once() noexcept {
    if (use_ == Use::once) {
        list_->remove(*this);
    }
}

// Resumes a batch on its executor. Should a coroutine throw out of its resumption, the rest
// of the batch is handed to the executor one by one before the exception goes on.
struct ResumeBatch {
    std::vector<std::shared_ptr<Wakeup>> batch;
    void operator()();
};

namespace {
// A run longer than this is handed over in several parts, so that every thread of a context
// can take part in resuming a thousand receivers instead of one thread resuming them all.
constexpr std::size_t MAX_BATCH = 256;
}  // namespace

void wake_all(std::vector<std::shared_ptr<Wakeup>> wakeups) {
    std::vector<std::shared_ptr<Wakeup>> run;
    boost::asio::any_io_executor run_executor;
    bool first_run = true;
    const auto flush = [&] {
        if (run.empty()) {
            return;
        }
        // The first part goes to the waker's own thread when it runs the context (after what
        // it is doing now), without waking another thread for it; further parts are there for
        // any thread to take.
        if (first_run) {
            boost::asio::defer(run_executor, ResumeBatch{std::move(run)});
            first_run = false;
        } else {
            boost::asio::post(run_executor, ResumeBatch{std::move(run)});
        }
        run.clear();
    };
    for (auto& wakeup : wakeups) {
        if (!wakeup->claim()) {
            continue;
        }
        wakeup->leave_list_if_once();
        boost::asio::any_io_executor executor = wakeup->executor();
        if (!run.empty() && (executor != run_executor || run.size() == MAX_BATCH)) {
            flush();
        }
        if (run.empty()) {
            run_executor = std::move(executor);
            run.reserve(std::min(MAX_BATCH, wakeups.size()));
        }
        run.push_back(std::move(wakeup));
    }
    flush();
}

void ResumeBatch::operator()() {
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            batch[i]->resume_here();
        } catch (...) {
            for (std::size_t rest = i + 1; rest < batch.size(); ++rest) {
                batch[rest]->resume();
            }
            throw;
        }
    }
}

void WakeupList::add(std::shared_ptr<Wakeup> wakeup) {
    std::lock_guard lock(mutex_);
    Wakeup& node = *wakeup;
    node.pinned_ = std::move(wakeup);
    node.prev_ = nullptr;
    node.next_ = head_;
    if (head_ != nullptr) {
        head_->prev_ = &node;
    }
    head_ = &node;
}

void WakeupList::remove(Wakeup& wakeup) noexcept {
    std::shared_ptr<Wakeup> unpinned;
    std::lock_guard lock(mutex_);
    if (!wakeup.pinned_) {
        return;  // already taken by the shutdown, or never added
    }
    if (wakeup.prev_ != nullptr) {
        wakeup.prev_->next_ = wakeup.next_;
    } else {
        head_ = wakeup.next_;
    }
    if (wakeup.next_ != nullptr) {
        wakeup.next_->prev_ = wakeup.prev_;
    }
    wakeup.prev_ = wakeup.next_ = nullptr;
    // Released after the lock (declared before it); the caller holds its own reference.
    unpinned = std::move(wakeup.pinned_);
}

void WakeupList::discard_all() {
    std::vector<std::shared_ptr<Wakeup>> listed;
    {
        std::lock_guard lock(mutex_);
        shut_down_.store(true, std::memory_order_release);
        while (head_ != nullptr) {
            Wakeup* node = head_;
            head_ = node->next_;
            node->prev_ = node->next_ = nullptr;
            listed.push_back(std::move(node->pinned_));
        }
    }
    // Dropping a handler hands its coroutine's frame to the executor for unwinding; the
    // frame's destructors may lock the hub or the queue (or retire a kept wakeup from this
    // list), so no lock is held here. A kept wakeup whose coroutine is not suspended in it
    // has nothing to discard.
    for (auto& wakeup : listed) {
        if (wakeup->claim()) {
            wakeup->discard();
        }
    }
}

WakeupRegistry::WakeupRegistry(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), context_(context) {}

WakeupRegistry::~WakeupRegistry() = default;

void WakeupRegistry::shutdown() { list_->discard_all(); }

}  // namespace velmora::detail
