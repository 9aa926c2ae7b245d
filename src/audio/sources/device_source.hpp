#pragma once

#include <memory>

#include "audio/audio_stats.hpp"
#include "audio/chunk_queue.hpp"
#include "audio/sources/device_host.hpp"

namespace velmora {

// Body of the device thread: opens the default input device in its own default configuration
// and streams it as chunks. On success it never returns (the stream lives as long as the
// thread); on failure it records the failure in `stats` and returns.
void run_device_source(ChunkSender queue, const std::shared_ptr<AudioStats>& stats);

// The opening sequence on a given host, shared by run_device_source and the tests: leaves
// the playing stream, or the failure (already recorded in `stats`).
Result<std::unique_ptr<InputStream>> open_device_source(AudioHost& host, ChunkSender queue,
                                                        const std::shared_ptr<AudioStats>& stats);

// Counts a finished chunk and offers it to the queue without waiting; a full or closed queue
// drops it, still counted.
void hand_over_device_chunk(PcmBytes chunk, ChunkSender& queue, AudioStats& stats);

}  // namespace velmora
