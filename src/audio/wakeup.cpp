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
