#pragma once

#include "core/asio_awaitable.hpp"

#include "audio/audio_hub.hpp"
#include "audio/chunk_queue.hpp"

namespace velmora {

// Moves every chunk of the source's queue into the hub, dropping those that find no
// receiver. Ends when the queue ends (the source let go of every producer handle), giving
// up its publisher handle; the hub stays open for the other handles.
boost::asio::awaitable<void> forward_chunks(ChunkReceiver queue, HubPublisher hub);

}  // namespace velmora
