/*
 * Wraps each step of a shared-mode, event-driven WASAPI capture stream as a thin call that returns
 * the HRESULT. open_default fills the enumerator and the device, activate builds the audio client
 * on that device, and the format, initialize, event and capture-service calls all go through the
 * client, so they only work after activate has succeeded. Capture then repeats wait, next_packet
 * and release on the capture service. A call that reports success but leaves its interface pointer
 * null is turned into E_POINTER, so callers can test FAILED alone before dereferencing.
 */
#include "platform/windows/wasapi_capture.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

// The property key is defined here rather than taken from a library that mingw lacks.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>

#include "core/windows/message_table.hpp"
#include "core/windows/wide_text.hpp"

namespace velmora::wasapi {
namespace {

// A call that reports success but hands back no interface failed all the same.
HRESULT null_is_failure(HRESULT result, const void* pointer) {
    // A real failure keeps its own code; only a success with a null result changes.
    return SUCCEEDED(result) && pointer == nullptr ? E_POINTER : result;
}

}  // namespace

std::string windows_error_text(HRESULT result) {
    char code[16];
    // The unsigned cast with %08X prints a negative HRESULT as its eight-digit bit pattern, with
    // no minus sign; 16 bytes hold the ten characters and the terminator.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    const auto text = windows_message_text(static_cast<unsigned long>(result));
    return text ? *text + " (" + code + ")" : std::string(code);
}

HRESULT CaptureClient::initialize_com() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Any success code, including S_FALSE when the thread already had COM in this mode, comes back
    // as S_OK.
    return FAILED(result) ? result : S_OK;
}

HRESULT CaptureClient::open_default(Endpoint endpoint) {
    // Each call completes before its result is checked: the check reads what the call wrote.
    HRESULT result = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), enumerator_.put_void());
    result = null_is_failure(result, enumerator_.get());
    if (FAILED(result)) {
        return result;
    }
    // Loopback reads what the default render endpoint plays, so it opens that endpoint; the stream
    // flags the caller passes to initialize decide whether it is read as loopback.
    const EDataFlow flow = endpoint == Endpoint::playback_loopback ? eRender : eCapture;
    result = enumerator_->GetDefaultAudioEndpoint(flow, eConsole, device_.put());
    return null_is_failure(result, device_.get());
}

HRESULT CaptureClient::activate() {
    // device_ must already be set by open_default.
    const HRESULT result = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.put_void());
    return null_is_failure(result, client_.get());
}

HRESULT CaptureClient::device_period(REFERENCE_TIME& default_period, REFERENCE_TIME& minimum_period) {
    return client_->GetDevicePeriod(&default_period, &minimum_period);
}

HRESULT CaptureClient::mix_format(WAVEFORMATEXTENSIBLE& format) {
    WAVEFORMATEX* mix = nullptr;
    HRESULT result = client_->GetMixFormat(&mix);
    result = null_is_failure(result, mix);
    if (FAILED(result)) {
        return result;
    }
    // The engine's allocation is owned only after the null check, and CoTaskMemFree releases it on
    // every return path below.
    const std::unique_ptr<WAVEFORMATEX, decltype(&::CoTaskMemFree)> owned(mix, &::CoTaskMemFree);
    format = WAVEFORMATEXTENSIBLE{};
    // cbSize counts the bytes after WAVEFORMATEX, and 22 is the extensible tail (2 + 4 + 16). A
    // shorter or plain format copies only the base header and has cbSize zeroed, so format never
    // claims a tail it does not hold.
    const bool extensible = mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22;
    std::memcpy(&format, mix, extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
    if (!extensible) {
        format.Format.cbSize = 0;
    }
    return S_OK;
}

HRESULT CaptureClient::initialize(const WAVEFORMATEX& format, DWORD stream_flags, REFERENCE_TIME buffer_duration) {
    // Periodicity is 0, as shared mode requires, and no session GUID is passed.
    return client_->Initialize(AUDCLNT_SHAREMODE_SHARED, stream_flags, buffer_duration, 0, &format, nullptr);
}

HRESULT CaptureClient::buffer_frames(UINT32& frames) { return client_->GetBufferSize(&frames); }

HRESULT CaptureClient::create_event() {
    // Auto-reset (the second argument) and created unsignalled.
    HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr || event == INVALID_HANDLE_VALUE) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    // event_ takes ownership before SetEventHandle, so the handle is closed even if the client
    // refuses it.
    event_.reset(event);
    return client_->SetEventHandle(event);
}

HRESULT CaptureClient::open_capture_service() {
    const HRESULT result = client_->GetService(__uuidof(IAudioCaptureClient), capture_.put_void());
    return null_is_failure(result, capture_.get());
}

HRESULT CaptureClient::start() { return client_->Start(); }

HRESULT CaptureClient::stop() { return client_->Stop(); }

HRESULT CaptureClient::next_packet(Packet& packet) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 device_position = 0;
    UINT64 counter_position = 0;
    const HRESULT result = capture_->GetBuffer(&data, &frames, &flags, &device_position, &counter_position);
    // packet is cleared even on failure, so a caller never sees the previous packet's pointer.
    packet = Packet{};
    if (FAILED(result)) {
        return result;
    }
    // With zero frames, data stays null and frames stays 0; callers tell from that that no packet
    // was ready, even though GetBuffer succeeded.
    if (frames > 0) {
        packet.data = reinterpret_cast<const std::byte*>(data);
        packet.frames = frames;
        packet.silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    }
    return result;
}

HRESULT CaptureClient::release(std::uint32_t frames) { return capture_->ReleaseBuffer(frames); }

bool CaptureClient::wait(DWORD timeout_ms) const {
    // A time-out or a failed wait both give false, so the caller cannot tell them apart here.
    return ::WaitForSingleObject(event_.get(), timeout_ms) == WAIT_OBJECT_0;
}

std::optional<std::string> CaptureClient::device_name() const {
    ComPtr<IPropertyStore> properties;
    if (FAILED(device_->OpenPropertyStore(STGM_READ, properties.put())) || !properties) {
        return std::nullopt;
    }
    PROPVARIANT value;
    // The variant is initialised before GetValue and cleared afterwards whether or not GetValue
    // succeeded, so any string it allocated is freed.
    PropVariantInit(&value);
    std::string name;
    if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal != nullptr) {
        name = utf8_from_wide(value.pwszVal);
    }
    PropVariantClear(&value);
    // A missing, non-string or empty name all come back as nullopt.
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

}  // namespace velmora::wasapi
