#pragma once

#include <memory>

#include "core/asio_awaitable.hpp"

#include "audio/audio_stats.hpp"
#include "audio/chunk_queue.hpp"

namespace velmora {

// The amplitude of the mock source's 440 Hz tone: quiet, well below the test tone.
inline constexpr float MOCK_TONE_AMPLITUDE = 0.12f;

// Streams a quiet 440 Hz tone, one chunk every 20 ms on an absolute schedule (the first at
// once; ticks missed while the queue was full are made up back to back). Ends quietly when
// the queue closes; `audio_source_running` stays true.
boost::asio::awaitable<void> run_mock_source(ChunkSender queue, std::shared_ptr<AudioStats> stats);

}  // namespace velmora
