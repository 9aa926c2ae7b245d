#pragma once

#include <memory>

#include "audio/audio_stats.hpp"
#include "audio/chunk_queue.hpp"
#include "audio/sources/source_request.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace velmora {

// Starts the one source of this run: a capture command when one was given (whatever the
// input mode), else the input mode's source, where `auto` runs the capture helper. Returns
// the receiving end of the source's queue before the source has produced anything.
Result<ChunkReceiver> choose_and_start_source(const SourceRequest& request, std::shared_ptr<AudioStats> stats,
                                              Runtime& runtime);

// Starts the source of `device`, `mock` or `stdin`; these never fail here but record their
// failures in `stats`. `auto` is resolved by choose_and_start_source and gets a queue that
// has already ended.
ChunkReceiver start_input_source(InputMode mode, std::shared_ptr<AudioStats> stats, Runtime& runtime);

}  // namespace velmora
