#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <string>

#include "audio/audio_stats.hpp"
#include "audio/chunk_queue.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "platform/file_stream.hpp"
#include "platform/process.hpp"

namespace velmora {

// Starts `words` as a capture process (no shell; the program is searched for in PATH) and
// streams its standard output as raw PCM into a new queue, whose receiving end is returned
// at once. Its standard error lines become `last_audio_error`. The process is ended when
// the runtime shuts down, and with the sender should the sender die.
Result<ChunkReceiver> start_capture_command(std::span<const std::string> words,
                                            const std::shared_ptr<AudioStats>& stats, Runtime& runtime);

// Each valid UTF-8 line of `errors` (the first 64 KiB of a longer one, marked as cut)
// replaces `last_audio_error`; the first line that is not valid UTF-8 ends the diagnostics,
// and the rest of the stream is read and dropped. A read error or the end of the stream
// ends it. Blocking.
void drain_capture_stderr(ByteStream& errors, AudioStats& stats);

// Reads the child's standard output of a source already marked running until it ends or the
// queue closes, then waits for the child and appends how it exited. Blocking.
// `diagnostics_ended` becomes ready when the process's error pipe has been read to its end;
// the exit text waits for it (up to DIAGNOSTICS_GRACE) so that it stays the last word.
void run_capture_output(ChildProcess child, FileStream output, ChunkSender queue, AudioStats& stats,
                        std::future<void> diagnostics_ended = {});

inline constexpr std::chrono::seconds DIAGNOSTICS_GRACE{2};

}  // namespace velmora
