#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

// One shared-mode, event-driven WASAPI capture client, used both for the loopback of the
// default playback endpoint (the capture helper) and for the default recording endpoint (the
// input device source). Its steps return the HRESULT; each user names its failures itself.

namespace velmora::wasapi {

// Releases a COM interface when it goes.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(ComPtr&& other) noexcept : pointer_(other.pointer_) { other.pointer_ = nullptr; }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = other.pointer_;
            other.pointer_ = nullptr;
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface** put() {
        reset();
        return &pointer_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    void reset() {
        if (pointer_) {
            pointer_->Release();
            pointer_ = nullptr;
        }
    }
    Interface* pointer_ = nullptr;
};

// The system's text for an HRESULT and the code as 0xXXXXXXXX; the code alone without text.
std::string windows_error_text(HRESULT result);

enum class Endpoint { playback_loopback, recording };

// A packet the engine handed over; valid until it is given back.
struct Packet {
    const std::byte* data = nullptr;
    std::uint32_t frames = 0;
    // The engine marks silence this way without promising that the buffer holds it.
    bool silent = false;
};

class CaptureClient {
public:
    CaptureClient() = default;
    CaptureClient(CaptureClient&&) = default;
    CaptureClient& operator=(CaptureClient&&) = default;

    // COM for the calling thread (multithreaded apartment); S_FALSE counts as success.
    static HRESULT initialize_com();

    // The default endpoint for the console role: its device enumerator and the device.
    HRESULT open_default(Endpoint endpoint);
    // An audio client on the opened device.
    HRESULT activate();
    HRESULT device_period(REFERENCE_TIME& default_period, REFERENCE_TIME& minimum_period);
    // The engine's own format for the endpoint, copied out.
    HRESULT mix_format(WAVEFORMATEXTENSIBLE& format);
    HRESULT initialize(const WAVEFORMATEX& format, DWORD stream_flags, REFERENCE_TIME buffer_duration);
    HRESULT buffer_frames(UINT32& frames);
    // An automatic-reset event that the engine signals when a packet is ready. A failed
    // CreateEventA reports the thread's last error.
    HRESULT create_event();
    HRESULT open_capture_service();
    HRESULT start();
    HRESULT stop();

    // The next packet, or one with no frames when none is ready. Every packet with frames
    // goes back through release() before the next.
    HRESULT next_packet(Packet& packet);
    HRESULT release(std::uint32_t frames);

    // True when the event came; false on a time-out or a failed wait.
    bool wait(DWORD timeout_ms) const;

    // The device's name as the system shows it, when it tells.
    std::optional<std::string> device_name() const;

private:
    struct HandleCloser {
        void operator()(HANDLE handle) const { ::CloseHandle(handle); }
    };

    // Released in reverse order of declaration; the stream is never stopped on the way out,
    // releasing the client ends it.
    ComPtr<IMMDeviceEnumerator> enumerator_;
    ComPtr<IMMDevice> device_;
    ComPtr<IAudioClient> client_;
    std::unique_ptr<void, HandleCloser> event_;
    ComPtr<IAudioCaptureClient> capture_;
};

}  // namespace velmora::wasapi
