#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/sources/sample_conversion.hpp"
#include "core/result.hpp"

namespace velmora {

// The few operations the device source needs of an audio input library, so that the
// opening sequence can run against a scripted device in tests.

struct InputConfig {
    unsigned channels = 0;
    unsigned sample_rate = 0;
    SampleFormat format = SampleFormat::f32;
};

struct InputCallbacks {
    // Interleaved samples of the stream's format, on the library's audio thread.
    std::function<void(std::span<const std::byte> samples)> on_data;
    // The library's text for a stream error.
    std::function<void(const std::string& text)> on_error;
};

// A built input stream; it stops when released.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Result<void> play() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual std::optional<std::string> name() = 0;
    virtual Result<InputConfig> default_input_config() = 0;
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                    InputCallbacks callbacks) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Nothing when the system has no default input device.
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The platform's host: RtAudio over PulseAudio on Linux, over WASAPI on Windows.
std::unique_ptr<AudioHost> default_audio_host();

}  // namespace velmora
