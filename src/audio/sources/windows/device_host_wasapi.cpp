// The default recording endpoint through the same WASAPI capture client as the capture helper.
// A thread of the stream's own waits for the engine's packets and hands them to the source.

#include <atomic>
#include <thread>

#include <windows.h>
#include <mmreg.h>

#include "audio/sources/device_host.hpp"
#include "platform/windows/wasapi_capture.hpp"

namespace velmora {
namespace {

// {00000003-0000-0010-8000-00AA00389B71} and {00000001-...}: IEEE float and integer PCM.
constexpr GUID SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Passed to each client wait; stopping_ is checked only between waits and packets.
constexpr DWORD WAIT_STEP_MS = 200;

// Wraps a failed HRESULT, with the system's text for it as the error's detail.
Error windows_failure(const char* message, HRESULT result) {
    return Error(message, {wasapi::windows_error_text(result)});
}

// The sample type of an engine format, as the source names them.
std::optional<SampleFormat> sample_format_of(const WAVEFORMATEXTENSIBLE& format) {
    const WORD bits = format.Format.wBitsPerSample;
    bool is_float = format.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool is_integer = format.Format.wFormatTag == WAVE_FORMAT_PCM;
    // An extensible format carries its kind in SubFormat, which overrides both flags taken from
    // the plain tag.
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        is_float = IsEqualGUID(format.SubFormat, SUBTYPE_IEEE_FLOAT);
        is_integer = IsEqualGUID(format.SubFormat, SUBTYPE_PCM);
    }
    if (is_float) {
        if (bits == 32) {
            return SampleFormat::f32;
        }
        if (bits == 64) {
            return SampleFormat::f64;
        }
    }
    // Integer PCM of 8 bits is unsigned and wider PCM is signed, as in the wave format; any other
    // width, such as 64 bits, gives nullopt.
    if (is_integer) {
        switch (bits) {
            case 8: return SampleFormat::u8;
            case 16: return SampleFormat::i16;
            case 24: return SampleFormat::i24;
            case 32: return SampleFormat::i32;
            default: break;
        }
    }
    return std::nullopt;
}

// Owns the capture client and a reader thread. play starts the client and then the thread. The
// destructor sets stopping_ and joins, so no callback runs after destruction completes.
class WasapiInputStream final : public InputStream {
public:
    WasapiInputStream(wasapi::CaptureClient client, std::size_t frame_bytes, InputCallbacks callbacks)
        : client_(std::move(client)), frame_bytes_(frame_bytes), callbacks_(std::move(callbacks)) {}

    ~WasapiInputStream() override {
        // Set before the join so the reader leaves its loops after its current wait or packet.
        stopping_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    Result<void> play() override {
        if (const HRESULT result = client_.start(); FAILED(result)) {
            return windows_failure("the stream did not start", result);
        }
        // The thread captures this; the destructor's join keeps the object alive while the thread
        // runs.
        reader_ = std::thread([this] { read_packets(); });
        return {};
    }

private:
    void read_packets() {
        // The client was made on another thread; this one joins the same apartment.
        wasapi::CaptureClient::initialize_com();
        while (!stopping_) {
            client_.wait(WAIT_STEP_MS);
            // Every packet that is ready now, so the engine's buffer never fills up.
            while (!stopping_) {
                wasapi::Packet packet;
                if (const HRESULT result = client_.next_packet(packet); FAILED(result)) {
                    callbacks_.on_error(wasapi::windows_error_text(result));
                    return;
                }
                // Zero frames means no further packet is ready now, so the reader goes back to
                // waiting.
                if (packet.frames == 0) {
                    break;
                }
                // Frames times block align: 480 frames of stereo f32 (8 bytes a frame) make 3840
                // bytes.
                const std::size_t bytes = std::size_t{packet.frames} * frame_bytes_;
                // A silent packet's data is not read; zeros of the same length are sent instead,
                // in a buffer reused across packets.
                if (packet.silent) {
                    silence_.assign(bytes, std::byte{0});
                    callbacks_.on_data(silence_);
                } else {
                    callbacks_.on_data(std::span(packet.data, bytes));
                }
                // The packet is released only after on_data returns, so the callback reads the
                // engine's memory before it is handed back.
                if (const HRESULT result = client_.release(packet.frames); FAILED(result)) {
                    callbacks_.on_error(wasapi::windows_error_text(result));
                    return;
                }
            }
        }
        client_.stop();
    }

    wasapi::CaptureClient client_;
    std::size_t frame_bytes_;
    InputCallbacks callbacks_;
    std::vector<std::byte> silence_;
    std::atomic<bool> stopping_ = false;
    std::thread reader_;
};

// default_input_config activates the client and stores its mix format. build_input_stream accepts
// only that format, so it must come second. Building moves the client into the stream, so one
// device builds at most one stream.
class WasapiInputDevice final : public InputDevice {
public:
    explicit WasapiInputDevice(wasapi::CaptureClient client) : client_(std::move(client)) {}

    std::optional<std::string> name() override { return client_.device_name(); }

    Result<InputConfig> default_input_config() override {
        if (const HRESULT result = client_.activate(); FAILED(result)) {
            return windows_failure("the device could not be activated", result);
        }
        if (const HRESULT result = client_.mix_format(format_); FAILED(result)) {
            return windows_failure("the device reports no format", result);
        }
        const auto format = sample_format_of(format_);
        if (!format) {
            return Error("the device reports a sample format of no known kind");
        }
        // Channels, rate and sample type all come from the engine's mix format.
        return InputConfig{format_.Format.nChannels, static_cast<unsigned>(format_.Format.nSamplesPerSec), *format};
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                            InputCallbacks callbacks) override {
        // Any configuration other than the mix format read earlier is refused.
        if (config.channels != format_.Format.nChannels || config.sample_rate != format_.Format.nSamplesPerSec ||
            sample_format_of(format_) != config.format) {
            return Error("only the device's default configuration is available");
        }
        // The library's default buffer: the engine picks its size for a zero duration.
        if (const HRESULT result = client_.initialize(format_.Format, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0);
            FAILED(result)) {
            return windows_failure("failed to open the input stream", result);
        }
        if (const HRESULT result = client_.create_event(); FAILED(result)) {
            return windows_failure("failed to open the input stream", result);
        }
        if (const HRESULT result = client_.open_capture_service(); FAILED(result)) {
            return windows_failure("failed to open the input stream", result);
        }
        // Block align is the bytes per frame across all channels.
        return std::unique_ptr<InputStream>(
            std::make_unique<WasapiInputStream>(std::move(client_), format_.Format.nBlockAlign, std::move(callbacks)));
    }

private:
    wasapi::CaptureClient client_;
    WAVEFORMATEXTENSIBLE format_{};
};

// Each call initializes COM on the calling thread and opens the current default recording
// endpoint. A failure in either returns null rather than an error.
class WasapiHost final : public AudioHost {
public:
    std::unique_ptr<InputDevice> default_input_device() override {
        if (FAILED(wasapi::CaptureClient::initialize_com())) {
            return nullptr;
        }
        wasapi::CaptureClient client;
        if (FAILED(client.open_default(wasapi::Endpoint::recording))) {
            return nullptr;
        }
        return std::make_unique<WasapiInputDevice>(std::move(client));
    }
};

}  // namespace

// Each call returns a new host, which keeps no state of its own.
std::unique_ptr<AudioHost> default_audio_host() { return std::make_unique<WasapiHost>(); }

}  // namespace velmora
