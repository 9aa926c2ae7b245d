#pragma once

#include <memory>

#include "audio/audio_stats.hpp"
#include "audio/chunk_queue.hpp"

namespace velmora {

// Streams the process's standard input as raw PCM until it ends or the queue closes.
// A process without standard input stops at once with "stdin stopped: early eof".
// Blocking: run it on a thread set aside for blocking work.
void run_stdin_source(ChunkSender queue, const std::shared_ptr<AudioStats>& stats);

}  // namespace velmora
