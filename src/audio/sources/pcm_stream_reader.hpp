#pragma once

#include <string>
#include <variant>

#include "audio/audio_stats.hpp"
#include "audio/chunk_queue.hpp"
#include "platform/file_stream.hpp"

namespace velmora {

// The queue's receiving end is gone; the block that found no room was already counted.
struct QueueClosed {
    bool operator==(const QueueClosed&) const = default;
};

// The stream ended ("early eof", also at a block boundary) or a read failed (the system's text).
struct StreamFailed {
    std::string text;
    bool operator==(const StreamFailed&) const = default;
};

using ReadEnd = std::variant<QueueClosed, StreamFailed>;

// Cuts a raw PCM byte stream into 7680-byte chunks, counts each and queues it, waiting for
// room when the queue is full (so a writer is held up by its full pipe instead of losing
// audio). A partial last block is dropped. Blocking: run it on a thread set aside for
// blocking work.
ReadEnd read_pcm_blocks(ByteStream& stream, ChunkSender& queue, AudioStats& stats);

}  // namespace velmora
