/*
 * Linux pieces of the helper: with SIGPIPE ignored, a write to a closed pipe returns EPIPE and
 * ends the loop. Capture uses the PulseAudio monitor, and output goes to STDOUT_FILENO.
 */
#include "capture/helper_platform.hpp"

#include <csignal>

#include <unistd.h>

#include "capture/linux/fd_output_sink.hpp"
#include "capture/linux/pulse_monitor_backend.hpp"

namespace velmora::capture {

void prepare_helper_process() { std::signal(SIGPIPE, SIG_IGN); }

std::unique_ptr<CaptureBackend> make_loopback_backend() { return std::make_unique<PulseMonitorBackend>(); }

std::unique_ptr<OutputSink> make_stdout_sink() { return std::make_unique<FdOutputSink>(STDOUT_FILENO); }

}  // namespace velmora::capture
