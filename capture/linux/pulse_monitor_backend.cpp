/*
 * Implements the Linux backend with the PulseAudio simple API. open connects a record stream to
 * the default monitor and asks for a fragment of exactly one packet. Each read_packet then blocks
 * in pa_simple_read until that packet is full and appends it whole to the queue.
 */
#include "capture/linux/pulse_monitor_backend.hpp"

#include <cstdint>

#include <pulse/error.h>

#include "audio/pcm_format.hpp"

namespace velmora::capture {

std::string pulse_error_text(int pulse_error) {
    return std::string(pa_strerror(pulse_error)) + " (pulse error " + std::to_string(pulse_error) + ")";
}

std::string pulse_open_failure_message(int pulse_error) {
    switch (pulse_error) {
        // These codes mean the server could not be reached or refused the client; every other code
        // is reported as a failure to open the monitor.
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_INVALIDSERVER:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_TIMEOUT:
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY:
        case PA_ERR_PROTOCOL:
        case PA_ERR_VERSION: return "failed to connect to audio server";
        default: return "failed to open default monitor";
    }
}

Result<std::size_t> PulseMonitorBackend::open() {
    const std::uint32_t frames = capture_fragment_frames_for_current_server();
    // The packet buffer is sized once here and reused by every read, so its byte size is also the
    // fragment size requested below.
    packet_.assign(std::size_t{frames} * BYTES_PER_FRAME, std::byte{0});
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, velmora::SAMPLE_RATE, velmora::CHANNELS};
    // In pa_buffer_attr, (uint32_t)-1 asks the server for its default value.
    const auto unset = static_cast<std::uint32_t>(-1);
    // Only the fragment size matters for a record stream; the rest stays the server's choice.
    const pa_buffer_attr attributes{unset, unset, unset, unset, static_cast<std::uint32_t>(packet_.size())};
    int error = 0;
    stream_.reset(pa_simple_new(nullptr, "velmora-linux-capture", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "loopback",
                                &spec, nullptr, &attributes, &error));
    if (!stream_) {
        return Error(pulse_open_failure_message(error), {pulse_error_text(error)});
    }
    return frames;
}

Result<void> PulseMonitorBackend::read_packet(ByteQueue& queue) {
    int error = 0;
    if (pa_simple_read(stream_.get(), packet_.data(), packet_.size(), &error) < 0) {
        return Error("failed to read loopback samples", {pulse_error_text(error)});
    }
    // pa_simple_read fills the whole buffer, so every successful read appends exactly one full
    // packet.
    queue.append(packet_);
    return {};
}

}  // namespace velmora::capture
