// Loopback capture of the default playback endpoint through WASAPI (shared mode, event driven).

#include <string>

#include <windows.h>
#include <mmreg.h>

#include "capture/capture_loop.hpp"
#include "capture/helper_platform.hpp"
#include "platform/windows/wasapi_capture.hpp"

namespace velmora::capture {

namespace {

// {00000003-0000-0010-8000-00AA00389B71}: IEEE float samples.
constexpr GUID SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Loopback records what the render endpoint plays, the event flag is what lets wait_for_packet
// block on an event, and the conversion flags let the engine deliver requested_format whatever its
// mix format.
constexpr DWORD LOOPBACK_STREAM_FLAGS = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                        AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                        AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;  // 0x88060000
// Bounds each wait, so the loop reads again at least every 3 seconds even when no event arrives.
constexpr DWORD WAIT_TIMEOUT_MS = 3000;

// The Error carries the step's message and two details: the Windows text with a "Windows returned
// an error:" prefix, and the bare text.
Error step_failure(const char* message, HRESULT result) {
    const std::string text = wasapi::windows_error_text(result);
    return Error(message, {"Windows returned an error: " + text, text});
}

// Asks for 32-bit float stereo at 48000 Hz. Block align is 2 channels x 4 bytes = 8, and 48000 x 8
// = 384000 bytes per second. cbSize 22 counts the extensible fields that follow the base
// structure.
WAVEFORMATEXTENSIBLE requested_format() {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = 48000;
    format.Format.nAvgBytesPerSec = 384000;
    format.Format.nBlockAlign = 8;
    format.Format.wBitsPerSample = 32;
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format.SubFormat = SUBTYPE_IEEE_FLOAT;
    return format;
}

class WasapiLoopbackBackend final : public CaptureBackend {
public:
    std::string_view program_name() const override { return "velmora-windows-capture"; }

    // Runs the setup steps in a fixed order, and the first failure returns that step's own
    // message. On success it reports the buffer size in frames, which capture_until_failure uses
    // to size the queue's reserve.
    Result<std::size_t> open() override {
        if (const HRESULT result = wasapi::CaptureClient::initialize_com(); FAILED(result)) {
            return Error("failed to initialize COM", {wasapi::windows_error_text(result)});
        }
        if (const HRESULT result = client_.open_default(wasapi::Endpoint::playback_loopback); FAILED(result)) {
            return step_failure("failed to open default render endpoint", result);
        }
        if (const HRESULT result = client_.activate(); FAILED(result)) {
            return step_failure("failed to create audio client", result);
        }
        REFERENCE_TIME default_period = 0;
        REFERENCE_TIME minimum_period = 0;
        if (const HRESULT result = client_.device_period(default_period, minimum_period); FAILED(result)) {
            return step_failure("failed to get WASAPI device period", result);
        }
        // With automatic conversion the engine delivers this format whatever its mix format.
        const WAVEFORMATEXTENSIBLE format = requested_format();
        // The minimum period from the previous step is passed to initialize along with the
        // loopback flags.
        if (const HRESULT result = client_.initialize(format.Format, LOOPBACK_STREAM_FLAGS, minimum_period);
            FAILED(result)) {
            return step_failure("failed to initialize WASAPI loopback client", result);
        }
        UINT32 buffer_frames = 0;
        if (const HRESULT result = client_.buffer_frames(buffer_frames); FAILED(result)) {
            return step_failure("failed to get WASAPI buffer frame count", result);
        }
        if (const HRESULT result = client_.create_event(); FAILED(result)) {
            return step_failure("failed to create WASAPI event handle", result);
        }
        if (const HRESULT result = client_.open_capture_service(); FAILED(result)) {
            return step_failure("failed to get capture client", result);
        }
        return static_cast<std::size_t>(buffer_frames);
    }

    Result<void> start() override {
        if (const HRESULT result = client_.start(); FAILED(result)) {
            return step_failure("failed to start WASAPI stream", result);
        }
        return {};
    }

    // Reads one packet and copies it into the queue, or as many zero bytes when it is flagged
    // silent. Only after that copy is the packet released, because queue_packet reads through the
    // packet's data pointer.
    Result<void> read_packet(ByteQueue& queue) override {
        wasapi::Packet packet;
        if (const HRESULT result = client_.next_packet(packet); FAILED(result)) {
            return step_failure("failed to read WASAPI loopback samples", result);
        }
        if (packet.frames == 0) {
            return {};  // AUDCLNT_S_BUFFER_EMPTY: no packet ready, nothing to release
        }
        // The span length is frames x BYTES_PER_FRAME, the packet's size in bytes in the requested
        // format.
        queue_packet(queue, {std::span(packet.data, std::size_t{packet.frames} * BYTES_PER_FRAME), packet.silent});
        if (const HRESULT released = client_.release(packet.frames); FAILED(released)) {
            return step_failure("failed to read WASAPI loopback samples", released);
        }
        return {};
    }

    Result<void> wait_for_packet() override {
        // Whatever ends the wait without the event (time-out, abandoned, failed) only means
        // that the next pass reads again.
        if (!client_.wait(WAIT_TIMEOUT_MS)) {
            // Every failed wait gets "timed out" in its message, which the capture loop treats as
            // routine rather than as a failure.
            return Error("Handle wait timed out");
        }
        return {};
    }

private:
    wasapi::CaptureClient client_;
};

}  // namespace

// Returns a fresh backend that is not yet open; capture_until_failure calls open and start on it.
std::unique_ptr<CaptureBackend> make_loopback_backend() { return std::make_unique<WasapiLoopbackBackend>(); }

}  // namespace velmora::capture
