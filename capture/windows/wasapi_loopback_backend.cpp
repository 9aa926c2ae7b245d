// Loopback capture of the default playback endpoint through WASAPI (shared mode, event driven).

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <cstdio>
#include <string>

#include "capture/capture_loop.hpp"
#include "capture/helper_platform.hpp"

namespace velmora::capture {

namespace {

// {00000003-0000-0010-8000-00AA00389B71}: IEEE float samples.
constexpr GUID SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

constexpr DWORD LOOPBACK_STREAM_FLAGS = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                        AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                        AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;  // 0x88060000
constexpr DWORD WAIT_TIMEOUT_MS = 3000;

// Releases a COM interface when it goes.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (pointer_) {
            pointer_->Release();
        }
    }
    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface** put() { return &pointer_; }
    void** put_void() { return reinterpret_cast<void**>(&pointer_); }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    Interface* pointer_ = nullptr;
};

class EventHandle {
public:
    EventHandle() = default;
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    ~EventHandle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    void reset(HANDLE handle) { handle_ = handle; }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_ = nullptr;
};

// The system's text for an HRESULT and the code as 0xXXXXXXXX; the code alone without text.
std::string windows_error_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(result), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer ? std::string(buffer, length) : std::string();
    if (buffer) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? std::string(code) : text + " (" + code + ")";
}

Error step_failure(const char* message, HRESULT result) {
    const std::string text = windows_error_text(result);
    return Error(message, {"Windows returned an error: " + text, text});
}

// A call that reports success but hands back no interface failed all the same.
HRESULT null_is_failure(HRESULT result, const void* pointer) {
    return SUCCEEDED(result) && pointer == nullptr ? E_POINTER : result;
}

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

    Result<std::size_t> open() override {
        // S_FALSE (already initialised on this thread) is a success.
        if (const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(result)) {
            return Error("failed to initialize COM", {windows_error_text(result)});
        }

        HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          __uuidof(IMMDeviceEnumerator), enumerator_.put_void());
        result = null_is_failure(result, enumerator_.get());
        if (SUCCEEDED(result)) {
            result = null_is_failure(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, device_.put()),
                                     device_.get());
        }
        if (FAILED(result)) {
            return step_failure("failed to open default render endpoint", result);
        }

        result = null_is_failure(device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.put_void()),
                                 client_.get());
        if (FAILED(result)) {
            return step_failure("failed to create audio client", result);
        }

        REFERENCE_TIME default_period = 0;
        REFERENCE_TIME minimum_period = 0;
        if (result = client_->GetDevicePeriod(&default_period, &minimum_period); FAILED(result)) {
            return step_failure("failed to get WASAPI device period", result);
        }

        // With automatic conversion the engine delivers this format whatever its mix format.
        const WAVEFORMATEXTENSIBLE format = requested_format();
        result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, LOOPBACK_STREAM_FLAGS, minimum_period, 0,
                                     &format.Format, nullptr);
        if (FAILED(result)) {
            return step_failure("failed to initialize WASAPI loopback client", result);
        }

        UINT32 buffer_frames = 0;
        if (result = client_->GetBufferSize(&buffer_frames); FAILED(result)) {
            return step_failure("failed to get WASAPI buffer frame count", result);
        }

        event_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (!event_.valid()) {
            return step_failure("failed to create WASAPI event handle", HRESULT_FROM_WIN32(GetLastError()));
        }
        if (result = client_->SetEventHandle(event_.get()); FAILED(result)) {
            return step_failure("failed to create WASAPI event handle", result);
        }

        result = null_is_failure(client_->GetService(__uuidof(IAudioCaptureClient), capture_.put_void()),
                                 capture_.get());
        if (FAILED(result)) {
            return step_failure("failed to get capture client", result);
        }
        return static_cast<std::size_t>(buffer_frames);
    }

    Result<void> start() override {
        if (const HRESULT result = client_->Start(); FAILED(result)) {
            return step_failure("failed to start WASAPI stream", result);
        }
        return {};
    }

    Result<void> read_packet(ByteQueue& queue) override {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 device_position = 0;
        UINT64 counter_position = 0;
        const HRESULT result = capture_->GetBuffer(&data, &frames, &flags, &device_position, &counter_position);
        if (FAILED(result)) {
            return step_failure("failed to read WASAPI loopback samples", result);
        }
        if (frames == 0) {
            return {};  // AUDCLNT_S_BUFFER_EMPTY: no packet ready, nothing to release
        }
        // Flags (silent, discontinuity, timestamp error) do not change the bytes passed on.
        queue.append(std::span(reinterpret_cast<const std::byte*>(data), std::size_t{frames} * BYTES_PER_FRAME));
        if (const HRESULT released = capture_->ReleaseBuffer(frames); FAILED(released)) {
            return step_failure("failed to read WASAPI loopback samples", released);
        }
        return {};
    }

    Result<void> wait_for_packet() override {
        // Whatever ends the wait without the event (time-out, abandoned, failed) only means
        // that the next pass reads again.
        if (WaitForSingleObject(event_.get(), WAIT_TIMEOUT_MS) != WAIT_OBJECT_0) {
            return Error("Handle wait timed out");
        }
        return {};
    }

private:
    // Released in reverse order; the stream is never stopped and COM never uninitialised.
    ComPtr<IMMDeviceEnumerator> enumerator_;
    ComPtr<IMMDevice> device_;
    ComPtr<IAudioClient> client_;
    EventHandle event_;
    ComPtr<IAudioCaptureClient> capture_;
};

}  // namespace

std::unique_ptr<CaptureBackend> make_loopback_backend() { return std::make_unique<WasapiLoopbackBackend>(); }

}  // namespace velmora::capture
