/*
 * Implements a bounded chunk queue for many producers and one consumer, all sharing one
 * ChunkQueueState behind a mutex. Producers wait for room in one of three ways: by returning at
 * once (try_send), by blocking a thread on a condition variable (send_blocking), or by parking a
 * wakeup while their coroutine is suspended (send). The consumer parks a single wakeup when the
 * queue is empty. Each state change that can unblock someone hands the wakeups out under the lock
 * and wakes them only after releasing it. Destroying the receiver closes the queue; the last
 * sender's departure ends it once drained.
 */
#include "audio/chunk_queue.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/wakeup.hpp"

namespace velmora {
namespace detail {

// A fixed ring of chunks with the producers' and the consumer's waiting places. Blocking
// senders wait on a condition variable, suspended ones (coroutines) as wakeups; both are
// woken when room appears or the consumer goes away.
class ChunkQueueState {
public:
    // A capacity of 0 becomes 1 slot, so the modulo in push_locked and pop_locked never divides by
    // zero and a send can succeed.
    explicit ChunkQueueState(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

    void add_producer() {
        std::lock_guard lock(mutex_);
        ++producers_;
    }

    void remove_producer() {
        std::shared_ptr<Wakeup> consumer;
        {
            std::lock_guard lock(mutex_);
            // Only the last producer's departure wakes the consumer; earlier ones leave it parked,
            // since more chunks can still come.
            if (--producers_ == 0) {
                consumer = std::move(waiting_consumer_);  // it will find the queue ended
            }
        }
        if (consumer) {
            consumer->wake();
        }
    }

    void close() {
        // The dropped chunks live in this vector until the function returns, after the lock is
        // released, so their buffers are freed outside the mutex.
        std::vector<PcmChunk> dropped;
        std::vector<std::shared_ptr<Wakeup>> senders;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.reserve(count_);
            while (count_ > 0) {
                dropped.push_back(pop_locked());
            }
            senders.swap(waiting_senders_);
        }
        // Both kinds of waiting sender must be told: blocked threads through the condition
        // variable, suspended coroutines through their wakeups; each then sees closed_ and gives
        // up.
        room_.notify_all();
        for (auto& sender : senders) {
            sender->wake();
        }
    }

    // The chunk is taken by reference and moved from only on success, so after full the caller
    // still owns it and send can retry with the same chunk.
    TrySendResult try_push(PcmChunk& chunk) {
        std::shared_ptr<Wakeup> consumer;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return TrySendResult::closed;
            }
            if (count_ == ring_.size()) {
                return TrySendResult::full;
            }
            push_locked(std::move(chunk));
            consumer = std::move(waiting_consumer_);
        }
        if (consumer) {
            consumer->wake();
        }
        return TrySendResult::sent;
    }

    bool push_blocking(PcmChunk chunk) {
        std::shared_ptr<Wakeup> consumer;
        {
            std::unique_lock lock(mutex_);
            // blocked_senders_ counts the threads in this wait so that try_pop calls notify_all
            // only when one exists.
            while (!closed_ && count_ == ring_.size()) {
                ++blocked_senders_;
                room_.wait(lock);
                --blocked_senders_;
            }
            if (closed_) {
                return false;
            }
            push_locked(std::move(chunk));
            consumer = std::move(waiting_consumer_);
        }
        if (consumer) {
            consumer->wake();
        }
        return true;
    }

    // Waits for room unless the queue has room or is closed already.
    bool park_sender(std::shared_ptr<Wakeup> wakeup) {
        // The check and the registration happen under the same lock that try_pop and close take,
        // so room freed between a failed try_push and this call is seen here and no wake-up is
        // lost.
        std::lock_guard lock(mutex_);
        if (closed_ || count_ < ring_.size()) {
            return false;
        }
        waiting_senders_.push_back(std::move(wakeup));
        return true;
    }

    enum class Take { chunk, empty, ended };

    Take try_pop(PcmChunk& out) {
        std::vector<std::shared_ptr<Wakeup>> senders;
        bool blocked_senders = false;
        {
            std::lock_guard lock(mutex_);
            if (count_ == 0) {
                // ended only when the ring is empty as well, so chunks sent before the last
                // producer left are still delivered first.
                return producers_ == 0 ? Take::ended : Take::empty;
            }
            out = pop_locked();
            senders.swap(waiting_senders_);
            blocked_senders = blocked_senders_ > 0;
        }
        // Every waiting sender retries; those that find the queue full again wait again.
        if (blocked_senders) {
            room_.notify_all();
        }
        for (auto& sender : senders) {
            sender->wake();
        }
        return Take::chunk;
    }

    bool park_consumer(std::shared_ptr<Wakeup> wakeup) {
        std::lock_guard lock(mutex_);
        if (count_ > 0 || producers_ == 0) {
            return false;
        }
        // A single slot: the queue has one consumer, so a new park replaces any earlier wakeup.
        waiting_consumer_ = std::move(wakeup);
        return true;
    }

private:
    void push_locked(PcmChunk chunk) {
        // Example: with head_ 3, count_ 2 and 4 slots the new chunk goes to slot (3 + 2) % 4 = 1.
        ring_[(head_ + count_) % ring_.size()] = std::move(chunk);
        ++count_;
    }

    PcmChunk pop_locked() {
        // Moving out leaves the slot empty, so the ring holds no reference to a chunk already
        // handed on.
        PcmChunk chunk = std::move(ring_[head_]);
        head_ = (head_ + 1) % ring_.size();
        --count_;
        return chunk;
    }

    std::mutex mutex_;
    std::condition_variable room_;
    std::vector<PcmChunk> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t producers_ = 0;
    std::size_t blocked_senders_ = 0;
    bool closed_ = false;
    std::vector<std::shared_ptr<Wakeup>> waiting_senders_;
    std::shared_ptr<Wakeup> waiting_consumer_;
};

}  // namespace detail

// Each live sender counts once in producers_; the moved-from handles below hold no state and so do
// not count.
ChunkSender::ChunkSender(std::shared_ptr<detail::ChunkQueueState> state) : state_(std::move(state)) {
    state_->add_producer();
}

ChunkSender::ChunkSender(const ChunkSender& other) : state_(other.state_) {
    if (state_) {
        state_->add_producer();
    }
}

ChunkSender& ChunkSender::operator=(const ChunkSender& other) {
    if (this != &other) {
        // Copying before releasing keeps the producer count above zero when both handles share one
        // queue, so the consumer is never woken into ending by an assignment.
        ChunkSender copy(other);
        release();
        state_ = std::move(copy.state_);
    }
    return *this;
}

ChunkSender::ChunkSender(ChunkSender&& other) noexcept : state_(std::move(other.state_)) {}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

ChunkSender::~ChunkSender() { release(); }

void ChunkSender::release() {
    // Resetting state_ makes a second release, or the destructor after release, do nothing.
    if (state_) {
        state_->remove_producer();
        state_.reset();
    }
}

// A released or moved-from sender reports failure as if the consumer were gone.
bool ChunkSender::send_blocking(PcmChunk chunk) { return state_ && state_->push_blocking(std::move(chunk)); }

TrySendResult ChunkSender::try_send(PcmChunk chunk) { return state_ ? state_->try_push(chunk) : TrySendResult::closed; }

boost::asio::awaitable<bool> ChunkSender::send(PcmChunk chunk) {
    if (!state_) {
        co_return false;
    }
    // Retries after each wake-up because every waiting sender is woken for one freed slot, and
    // another may take it first.
    for (;;) {
        switch (state_->try_push(chunk)) {
            case TrySendResult::sent: co_return true;
            case TrySendResult::closed: co_return false;
            case TrySendResult::full: break;
        }
        co_await detail::suspend_until_woken(
            [this](std::shared_ptr<detail::Wakeup> wakeup) { return state_->park_sender(std::move(wakeup)); });
    }
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<detail::ChunkQueueState> state) : state_(std::move(state)) {}

ChunkReceiver::ChunkReceiver(ChunkReceiver&& other) noexcept : state_(std::move(other.state_)) {}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
    if (this != &other) {
        // Taking over another queue closes the one this receiver held, the same as destroying it
        // would.
        if (state_) {
            state_->close();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

ChunkReceiver::~ChunkReceiver() {
    if (state_) {
        state_->close();
    }
}

boost::asio::awaitable<std::optional<PcmChunk>> ChunkReceiver::receive() {
    if (!state_) {
        co_return std::nullopt;
    }
    // Loops because a wake-up only signals a change; the retry decides between a chunk, the end of
    // the queue, or parking again.
    for (;;) {
        PcmChunk chunk;
        switch (state_->try_pop(chunk)) {
            case detail::ChunkQueueState::Take::chunk: co_return chunk;
            case detail::ChunkQueueState::Take::ended: co_return std::nullopt;
            case detail::ChunkQueueState::Take::empty: break;
        }
        co_await detail::suspend_until_woken(
            [this](std::shared_ptr<detail::Wakeup> wakeup) { return state_->park_consumer(std::move(wakeup)); });
    }
}

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity) {
    auto state = std::make_shared<detail::ChunkQueueState>(capacity);
    // The receiver takes a copy of the state before the sender takes it by move; the sender's
    // constructor registers the first producer.
    ChunkReceiver receiver(state);
    ChunkSender sender(std::move(state));
    return {std::move(sender), std::move(receiver)};
}

}  // namespace velmora
