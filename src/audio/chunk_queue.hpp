#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/asio_awaitable.hpp"

#include "audio/chunk.hpp"

namespace velmora {

namespace detail {
class ChunkQueueState;
}

enum class TrySendResult { sent, full, closed };

// Producer handle of a ChunkQueue. Copies are further producer handles; the queue ends for
// its consumer once it is empty and every producer handle is gone. Usable from any thread.
class ChunkSender {
public:
    ChunkSender(const ChunkSender&);
    ChunkSender& operator=(const ChunkSender&);
    ChunkSender(ChunkSender&&) noexcept;
    ChunkSender& operator=(ChunkSender&&) noexcept;
    ~ChunkSender();

    // Waits (blocking the calling thread) for room. False when the consumer is gone.
    bool send_blocking(PcmChunk chunk);
    // Waits (suspending the calling coroutine) for room. False when the consumer is gone.
    boost::asio::awaitable<bool> send(PcmChunk chunk);
    // Never waits: fails at once when the queue is full or the consumer is gone.
    TrySendResult try_send(PcmChunk chunk);

    // Gives up this handle now (as destruction would).
    void release();

private:
    friend std::pair<ChunkSender, class ChunkReceiver> make_chunk_queue(std::size_t);
    explicit ChunkSender(std::shared_ptr<detail::ChunkQueueState> state);
    std::shared_ptr<detail::ChunkQueueState> state_;
};

// The single consumer of a ChunkQueue. Destroying it closes the queue for the producers.
class ChunkReceiver {
public:
    ChunkReceiver(ChunkReceiver&&) noexcept;
    ChunkReceiver& operator=(ChunkReceiver&&) noexcept;
    ChunkReceiver(const ChunkReceiver&) = delete;
    ChunkReceiver& operator=(const ChunkReceiver&) = delete;
    ~ChunkReceiver();

    // The next chunk, or nothing once the queue is empty and every producer is gone.
    boost::asio::awaitable<std::optional<PcmChunk>> receive();

private:
    friend std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t);
    explicit ChunkReceiver(std::shared_ptr<detail::ChunkQueueState> state);
    std::shared_ptr<detail::ChunkQueueState> state_;
};

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity = CHUNK_QUEUE_CAPACITY);

}  // namespace velmora
