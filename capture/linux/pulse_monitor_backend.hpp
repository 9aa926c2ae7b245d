#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pulse/simple.h>

#include "audio/capture_fragment.hpp"
#include "capture/capture_loop.hpp"

namespace velmora::capture {

// Records the monitor of the default sink through the PulseAudio API (PipeWire's pulse
// server answers it too), as f32le, 48000 Hz, 2 channels; the server converts.
// pa_simple_read blocks until a whole packet is there, so the read is also the wait. A packet
// is the fragment asked of the server (the one that suits the server, see
// audio/capture_fragment.hpp), so a sample waits at most one fragment before it reaches the queue.
class PulseMonitorBackend final : public CaptureBackend {
public:
    std::string_view program_name() const override { return "velmora-linux-capture"; }
    Result<std::size_t> open() override;
    Result<void> start() override { return {}; }  // a record stream runs once connected
    Result<void> read_packet(ByteQueue& queue) override;
    Result<void> wait_for_packet() override { return {}; }

private:
    struct SimpleDeleter {
        void operator()(pa_simple* stream) const { pa_simple_free(stream); }
    };
    std::unique_ptr<pa_simple, SimpleDeleter> stream_;
    std::vector<std::byte> packet_;
};

// The step a failed pa_simple_new stopped at: reaching the server, or the monitor on it.
std::string pulse_open_failure_message(int pulse_error);

// pa_strerror's text with the error number, as "TEXT (pulse error N)".
std::string pulse_error_text(int pulse_error);

}  // namespace velmora::capture
