#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "audio/chunk.hpp"

namespace velmora {

namespace detail {
class HubState;
}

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

    // Stores the chunk for every current receiver and returns how many there are.
    // With no receiver nothing is stored and the chunk comes back. Never waits.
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

private:
    friend class HubPublisher;
    friend std::pair<HubPublisher, HubReceiver> make_audio_hub(std::size_t capacity);
    explicit HubReceiver(std::shared_ptr<detail::HubState> state, std::uint64_t position);
    std::shared_ptr<detail::HubState> state_;
    std::uint64_t position_ = 0;
};

// The broadcast ring between the source and every WebSocket connection: a hub with
// `capacity` slots, its first publisher handle and the receiver that comes with it.
std::pair<HubPublisher, HubReceiver> make_audio_hub(std::size_t capacity = HUB_CAPACITY);

}  // namespace velmora
