#include "audio/audio_hub.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "audio/sender_clock.hpp"
#include "core/wakeup.hpp"

namespace velmora {
namespace detail {

// The ring and its counters. Every operation holds the lock for a bounded amount of work
// and wakes waiting receivers only after letting go of it.
class HubState {
public:
    explicit HubState(std::size_t capacity) : slots_(std::max<std::size_t>(capacity, 1)) {}

    std::variant<HubPublisher::Published, HubPublisher::NoReceivers> publish(PcmChunk chunk) {
        PcmChunk replaced;
        std::vector<std::shared_ptr<Wakeup>> woken;
        std::size_t receivers = 0;
        {
            std::lock_guard lock(mutex_);
            if (receivers_ == 0) {
                return HubPublisher::NoReceivers{std::move(chunk)};
            }
            const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
            Slot& slot = slots_[tail % slots_.size()];
            slot.readers_due = receivers_;
            // Read under the lock, so that stamps rise with positions even when the source and
            // the test tone publish at the same time.
            slot.published_us = sender_clock_us();
            replaced = std::exchange(slot.chunk, std::move(chunk));
            tail_.store(tail + 1, std::memory_order_release);
            receivers = receivers_;
            woken.swap(waiting_);
            // Room for every receiver to park again without growing the list step by step.
            waiting_.reserve(receivers_);
        }
        wake_all(std::move(woken));
        return HubPublisher::Published{receivers};
    }

    std::uint64_t subscribe() {
        std::lock_guard lock(mutex_);
        ++receivers_;
        return tail_.load(std::memory_order_relaxed);
    }

    void add_publisher() {
        std::lock_guard lock(mutex_);
        ++publishers_;
    }

    void remove_publisher() {
        std::vector<std::shared_ptr<Wakeup>> woken;
        {
            std::lock_guard lock(mutex_);
            if (--publishers_ == 0) {
                woken.swap(waiting_);  // they will find the hub closed
            }
        }
        wake_all(std::move(woken));
    }

    // Gives up a receiver at `position`: its share of every chunk it has not read yet.
    void remove_receiver(std::uint64_t position) {
        std::vector<PcmChunk> freed;
        {
            std::lock_guard lock(mutex_);
            --receivers_;
            const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
            const std::uint64_t capacity = slots_.size();
            const std::uint64_t oldest = tail > capacity ? tail - capacity : 0;
            for (std::uint64_t seq = std::max(position, oldest); seq < tail; ++seq) {
                Slot& slot = slots_[seq % capacity];
                if (slot.readers_due > 0 && --slot.readers_due == 0) {
                    freed.push_back(std::move(slot.chunk));
                }
            }
        }
    }

    std::size_t receiver_count() {
        std::lock_guard lock(mutex_);
        return receivers_;
    }

    // The next result for a receiver at `position`, or nothing while the next chunk is
    // not published yet and a publisher may still publish it.
    std::optional<HubReceiveResult> take(std::uint64_t& position) {
        std::lock_guard lock(mutex_);
        if (auto end = lag_or_close(position)) {
            return std::visit([](auto result) { return std::optional<HubReceiveResult>(result); }, *end);
        }
        if (position == tail_.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        return HubReceiveResult{take_one(position)};
    }

    // `stamps` is empty when the caller does not want them, else at least as long as `out`.
    HubBatchResult take_many(std::uint64_t& position, std::span<PcmChunk> out, std::span<ChunkStamp> stamps) {
        std::lock_guard lock(mutex_);
        if (auto end = lag_or_close(position)) {
            return std::visit([](auto result) { return HubBatchResult(result); }, *end);
        }
        const std::uint64_t ready = tail_.load(std::memory_order_relaxed) - position;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(ready, out.size()));
        for (std::size_t i = 0; i < count; ++i) {
            if (!stamps.empty()) {
                stamps[i] = ChunkStamp{position, slots_[position % slots_.size()].published_us};
            }
            out[i] = take_one(position);
        }
        return HubBatchResult{count};
    }

    bool would_lag(std::uint64_t position) const {
        return tail_.load(std::memory_order_acquire) - position > slots_.size();
    }

    // Keeps `wakeup` until the next publish (or the last publisher's release), unless
    // there is already something to take at `position`.
    bool park(std::uint64_t position, std::shared_ptr<Wakeup> wakeup) {
        std::lock_guard lock(mutex_);
        if (position != tail_.load(std::memory_order_relaxed) || publishers_ == 0) {
            return false;
        }
        waiting_.push_back(std::move(wakeup));
        return true;
    }

private:
    struct Slot {
        std::uint64_t readers_due = 0;
        std::uint64_t published_us = 0;
        PcmChunk chunk;
    };

    // Called with the lock held: Lagged (moving `position` to the oldest chunk held) or
    // Closed when that is what the receiver at `position` must see next.
    std::optional<std::variant<Lagged, Closed>> lag_or_close(std::uint64_t& position) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (position == tail) {
            if (publishers_ == 0) {
                return Closed{};
            }
            return std::nullopt;
        }
        const std::uint64_t capacity = slots_.size();
        if (tail - position > capacity) {
            const std::uint64_t oldest = tail - capacity;
            const Lagged lagged{oldest - position};
            position = oldest;
            return lagged;
        }
        return std::nullopt;
    }

    // Called with the lock held, for a published chunk at `position` still in the ring.
    PcmChunk take_one(std::uint64_t& position) {
        Slot& slot = slots_[position % slots_.size()];
        ++position;
        // The last reader due takes the slot's own reference: the slot lets go of the chunk.
        if (slot.readers_due > 0 && --slot.readers_due == 0) {
            return std::move(slot.chunk);
        }
        return slot.chunk;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    // Written under the lock; read without it only to tell whether a receiver lags.
    std::atomic<std::uint64_t> tail_{0};
    std::size_t receivers_ = 0;
    std::size_t publishers_ = 0;
    std::vector<std::shared_ptr<Wakeup>> waiting_;
};

}  // namespace detail

HubPublisher::HubPublisher(std::shared_ptr<detail::HubState> state) : state_(std::move(state)) {
    state_->add_publisher();
}

HubPublisher::HubPublisher(const HubPublisher& other) : state_(other.state_) {
    if (state_) {
        state_->add_publisher();
    }
}

HubPublisher& HubPublisher::operator=(const HubPublisher& other) {
    if (this != &other) {
        HubPublisher copy(other);
        release();
        state_ = std::move(copy.state_);
    }
    return *this;
}

HubPublisher::HubPublisher(HubPublisher&& other) noexcept : state_(std::move(other.state_)) {}

HubPublisher& HubPublisher::operator=(HubPublisher&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

HubPublisher::~HubPublisher() { release(); }

void HubPublisher::release() {
    if (state_) {
        state_->remove_publisher();
        state_.reset();
    }
}

std::variant<HubPublisher::Published, HubPublisher::NoReceivers> HubPublisher::publish(PcmChunk chunk) {
    if (!state_) {
        return NoReceivers{std::move(chunk)};
    }
    return state_->publish(std::move(chunk));
}

HubReceiver HubPublisher::subscribe() const {
    if (!state_) {
        return HubReceiver(nullptr, 0);
    }
    const std::uint64_t position = state_->subscribe();
    return HubReceiver(state_, position);
}

std::size_t HubPublisher::receiver_count() const { return state_ ? state_->receiver_count() : 0; }

HubReceiver::HubReceiver(std::shared_ptr<detail::HubState> state, std::uint64_t position)
    : state_(std::move(state)), position_(position) {}

HubReceiver::HubReceiver(HubReceiver&& other) noexcept
    : state_(std::move(other.state_)), position_(other.position_), wakeup_(std::move(other.wakeup_)) {}

HubReceiver& HubReceiver::operator=(HubReceiver&& other) noexcept {
    if (this != &other) {
        leave();
        state_ = std::move(other.state_);
        position_ = other.position_;
        wakeup_ = std::move(other.wakeup_);
    }
    return *this;
}

HubReceiver::~HubReceiver() { leave(); }

void HubReceiver::leave() noexcept {
    if (wakeup_) {
        wakeup_->retire();
        wakeup_.reset();
    }
    if (state_) {
        state_->remove_receiver(position_);
        state_.reset();
    }
}

std::optional<HubReceiveResult> HubReceiver::try_receive() {
    if (!state_) {
        return HubReceiveResult{Closed{}};
    }
    return state_->take(position_);
}

HubBatchResult HubReceiver::try_receive_many(std::span<PcmChunk> out) {
    if (!state_) {
        return Closed{};
    }
    return state_->take_many(position_, out, {});
}

HubBatchResult HubReceiver::try_receive_many(std::span<PcmChunk> out, std::span<ChunkStamp> stamps) {
    if (!state_) {
        return Closed{};
    }
    return state_->take_many(position_, out.first(std::min(out.size(), stamps.size())), stamps);
}

bool HubReceiver::would_lag_without(std::size_t taken_ahead) const {
    return state_ && state_->would_lag(position_ - taken_ahead);
}

boost::asio::awaitable<void> HubReceiver::wait_ready() {
    if (!state_) {
        return []() -> boost::asio::awaitable<void> { co_return; }();
    }
    return detail::suspend_until_woken(
        wakeup_, [this](std::shared_ptr<detail::Wakeup> wakeup) { return state_->park(position_, std::move(wakeup)); });
}

boost::asio::awaitable<HubReceiveResult> HubReceiver::receive() {
    for (;;) {
        if (auto result = try_receive()) {
            co_return std::move(*result);
        }
        co_await wait_ready();
    }
}

std::pair<HubPublisher, HubReceiver> make_audio_hub(std::size_t capacity) {
    auto state = std::make_shared<detail::HubState>(capacity);
    HubReceiver receiver(state, state->subscribe());
    HubPublisher publisher(std::move(state));
    return {std::move(publisher), std::move(receiver)};
}

}  // namespace velmora
