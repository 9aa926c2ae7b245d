#include "audio/wakeup.hpp"

#include <vector>

namespace velmora::detail {

void Wakeup::wake() {
    if (!claim()) {
        return;
    }
    registry_.remove(*this);
    resume();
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
constexpr std::size_t MAX_BATCH = 32;
}  // namespace

void wake_all(std::vector<std::shared_ptr<Wakeup>> wakeups) {
    std::vector<std::shared_ptr<Wakeup>> run;
    boost::asio::any_io_executor run_executor;
    const auto flush = [&] {
        if (run.size() == 1) {
            run.front()->resume();
        } else if (!run.empty()) {
            boost::asio::post(run_executor, ResumeBatch{std::move(run)});
        }
        run.clear();
    };
    for (auto& wakeup : wakeups) {
        if (!wakeup->claim()) {
            continue;
        }
        wakeup->registry_.remove(*wakeup);
        boost::asio::any_io_executor executor = wakeup->executor();
        if (!run.empty() && (executor != run_executor || run.size() == MAX_BATCH)) {
            flush();
        }
        if (run.empty()) {
            run_executor = std::move(executor);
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

WakeupRegistry::WakeupRegistry(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

WakeupRegistry::~WakeupRegistry() = default;

void WakeupRegistry::add(std::shared_ptr<Wakeup> wakeup) {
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

void WakeupRegistry::remove(Wakeup& wakeup) noexcept {
    std::shared_ptr<Wakeup> unpinned;
    std::lock_guard lock(mutex_);
    if (!wakeup.pinned_) {
        return;  // already taken by shutdown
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

void WakeupRegistry::shutdown() {
    std::vector<std::shared_ptr<Wakeup>> suspended;
    {
        std::lock_guard lock(mutex_);
        while (head_ != nullptr) {
            Wakeup* node = head_;
            head_ = node->next_;
            node->prev_ = node->next_ = nullptr;
            suspended.push_back(std::move(node->pinned_));
        }
    }
    // Dropping a handler hands its coroutine's frame to the executor for unwinding; the
    // frame's destructors may lock the hub or the queue, so no lock is held here.
    for (auto& wakeup : suspended) {
        if (wakeup->claim()) {
            wakeup->discard();
        }
    }
}

}  // namespace velmora::detail
