/*
 * Pumps each received chunk into the hub until the queue yields nothing, then releases the
 * publisher.
 */
#include "audio/forward_chunks.hpp"

namespace velmora {

boost::asio::awaitable<void> forward_chunks(ChunkReceiver queue, HubPublisher hub) {
    while (auto chunk = co_await queue.receive()) {
        hub.publish(std::move(*chunk));
    }
    hub.release();
}

}  // namespace velmora
