#pragma once

#include <memory>

#include "capture/capture_loop.hpp"

namespace velmora::capture {

// The pieces of the helper that differ per operating system; each OS folder defines them.

// Process-wide settings the loop relies on (Linux: a write to a closed pipe must fail with
// EPIPE instead of killing the process).
void prepare_helper_process();

// The loopback source of this OS: WASAPI on Windows, the default sink's monitor on Linux.
std::unique_ptr<CaptureBackend> make_loopback_backend();

// Standard output, written as raw bytes.
std::unique_ptr<OutputSink> make_stdout_sink();

}  // namespace velmora::capture
