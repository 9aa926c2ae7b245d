#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "core/asio_awaitable.hpp"

#include "audio/chunk.hpp"

namespace velmora {

namespace detail {
class HubState;
class Wakeup;
}  // namespace detail

// The receiver fell more than the hub's capacity behind and lost `count` chunks.
struct Lagged {
    std::uint64_t count;
    bool operator==(const Lagged&) const = default;
};
// Every publisher handle is gone and everything was read.
struct Closed {
    bool operator==(const Closed&) const = default;
};
using HubReceiveResult = std::variant<PcmChunk, Lagged, Closed>;
// Where a chunk stands in the hub's stream and when it entered it. Positions count every chunk
// published while anyone listened, so consecutive chunks have consecutive positions whatever
// the time between them.
struct ChunkStamp {
    std::uint64_t position = 0;
    std::uint64_t published_us = 0;  // sender_clock_us() as the chunk was published
    bool operator==(const ChunkStamp&) const = default;
};
// How many chunks a batched take stored (0: nothing published yet), or why there are none.
using HubBatchResult = std::variant<std::size_t, Lagged, Closed>;

class HubReceiver;

// A publisher handle of the AudioHub. Copies are further handles; receivers see Closed once
// every handle is gone.
class HubPublisher {
public:
    HubPublisher(const HubPublisher&);
    HubPublisher& operator=(const HubPublisher&);
    HubPublisher(HubPublisher&&) noexcept;
    HubPublisher& operator=(HubPublisher&&) noexcept;
    ~HubPublisher();

    // Stores the chunk, stamped with its position and the time, for every current receiver
    // and returns how many there are. With no receiver nothing is stored and the chunk comes
    // back. Never waits.
    struct Published {
        std::size_t receivers;
    };
    struct NoReceivers {
        PcmChunk chunk;
    };
    std::variant<Published, NoReceivers> publish(PcmChunk chunk);

    // A new receiver positioned at the next chunk to be published.
    HubReceiver subscribe() const;

    std::size_t receiver_count() const;

    void release();

private:
    friend std::pair<HubPublisher, HubReceiver> make_audio_hub(std::size_t capacity);
    explicit HubPublisher(std::shared_ptr<detail::HubState> state);
    std::shared_ptr<detail::HubState> state_;
};

// One receiver's position in the hub. Releasing it gives up its share of unread chunks.
class HubReceiver {
public:
    HubReceiver(HubReceiver&&) noexcept;
    HubReceiver& operator=(HubReceiver&&) noexcept;
    HubReceiver(const HubReceiver&) = delete;
    HubReceiver& operator=(const HubReceiver&) = delete;
    ~HubReceiver();

    // The next chunk, Lagged, or Closed; suspends while nothing new has been published.
    // The waiting coroutine is resumed through its own executor.
    boost::asio::awaitable<HubReceiveResult> receive();

    // The same without waiting: nothing when the next chunk is not published yet.
    std::optional<HubReceiveResult> try_receive();

    // Every chunk that is ready, at most out.size(), into the front of `out` under one lock:
    // what a run of try_receive calls would give until the first of them found nothing.
    // Lagged and Closed come only as the first result, so a batch never hides one.
    HubBatchResult try_receive_many(std::span<PcmChunk> out);
    // The same for at most as many chunks as both spans hold, with each chunk's stamp at the
    // same place of `stamps`.
    HubBatchResult try_receive_many(std::span<PcmChunk> out, std::span<ChunkStamp> stamps);

    // Whether this receiver would be lagged now had it not yet taken its last `taken_ahead`
    // chunks. A consumer that takes ahead of its sending asks this each time a chunk has
    // gone out, so that it ends exactly where one taking a chunk at a time would.
    bool would_lag_without(std::size_t taken_ahead) const;

    // Suspends until try_receive has something to report (a chunk, Lagged or Closed). The
    // receiver keeps one wake-up object for all its waits.
    boost::asio::awaitable<void> wait_ready();

private:
    friend class HubPublisher;
    friend std::pair<HubPublisher, HubReceiver> make_audio_hub(std::size_t capacity);
    explicit HubReceiver(std::shared_ptr<detail::HubState> state, std::uint64_t position);
    void leave() noexcept;
    std::shared_ptr<detail::HubState> state_;
    std::uint64_t position_ = 0;
    std::shared_ptr<detail::Wakeup> wakeup_;
};

// The broadcast ring between the source and every WebSocket connection: a hub with
// `capacity` slots, its first publisher handle and the receiver that comes with it.
std::pair<HubPublisher, HubReceiver> make_audio_hub(std::size_t capacity = HUB_CAPACITY);

}  // namespace velmora
