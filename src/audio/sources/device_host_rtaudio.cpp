#include <array>
#include <mutex>

#include <rtaudio/RtAudio.h>

#include "audio/capture_fragment.hpp"
#include "audio/sources/device_host.hpp"

namespace velmora {

namespace {

// The one API whose default input the sender reads on each OS.
constexpr RtAudio::Api platform_api() {
#ifdef _WIN32
    return RtAudio::WINDOWS_WASAPI;
#else
    return RtAudio::LINUX_PULSE;
#endif
}

// RtAudio has no notion of a default sample format: every native format is offered and
// converted on request. The device's default is taken as F32 when it is native, else I16,
// else the widest other native format (which the source then refuses by name).
std::optional<SampleFormat> default_format(RtAudioFormat native) {
    struct Choice {
        RtAudioFormat bit;
        SampleFormat format;
    };
    constexpr std::array<Choice, 6> preference{{{RTAUDIO_FLOAT32, SampleFormat::f32},
                                                {RTAUDIO_SINT16, SampleFormat::i16},
                                                {RTAUDIO_FLOAT64, SampleFormat::f64},
                                                {RTAUDIO_SINT32, SampleFormat::i32},
                                                {RTAUDIO_SINT24, SampleFormat::i24},
                                                {RTAUDIO_SINT8, SampleFormat::i8}}};
    for (const auto& choice : preference) {
        if (native & choice.bit) {
            return choice.format;
        }
    }
    return std::nullopt;
}

std::optional<RtAudioFormat> rtaudio_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::i8: return RTAUDIO_SINT8;
        case SampleFormat::i16: return RTAUDIO_SINT16;
        case SampleFormat::i24: return RTAUDIO_SINT24;
        case SampleFormat::i32: return RTAUDIO_SINT32;
        case SampleFormat::f32: return RTAUDIO_FLOAT32;
        case SampleFormat::f64: return RTAUDIO_FLOAT64;
        default: return std::nullopt;
    }
}

// RtAudio 5 calls its error callback without a user pointer, so the open stream of the
// process (the sender opens at most one) registers its handler in this slot.
class ErrorRelay {
public:
    static ErrorRelay& instance() {
        static ErrorRelay relay;
        return relay;
    }
    void set(std::function<void(const std::string&)> handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void report(const std::string& text) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) {
            handler(text);
        }
    }

private:
    std::mutex mutex_;
    std::function<void(const std::string&)> handler_;
};

void relay_error(RtAudioError::Type, const std::string& text) { ErrorRelay::instance().report(text); }

class RtAudioInputStream final : public InputStream {
public:
    RtAudioInputStream(std::shared_ptr<RtAudio> audio, InputConfig config, InputCallbacks callbacks)
        : audio_(std::move(audio)), config_(config), callbacks_(std::move(callbacks)) {}

    ~RtAudioInputStream() override {
        try {
            if (audio_->isStreamOpen()) {
                audio_->closeStream();
            }
        } catch (const RtAudioError&) {
        }
        ErrorRelay::instance().set(nullptr);
    }

    Result<void> open(unsigned device_id) {
        RtAudio::StreamParameters parameters;
        parameters.deviceId = device_id;
        parameters.nChannels = config_.channels;
        parameters.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.streamName = "velmora-sender";
        // Frames per callback, which RtAudio's PulseAudio backend also asks of the server as the
        // record fragment. It misbehaves with 0 ("the library's default"), so the capture
        // fragment that suits the server at hand is asked for.
        unsigned frames = capture_fragment_frames_for_current_server();
        ErrorRelay::instance().set(callbacks_.on_error);
        try {
            audio_->openStream(nullptr, &parameters, *rtaudio_format(config_.format), config_.sample_rate, &frames,
                               &RtAudioInputStream::on_data, this, &options, &relay_error);
        } catch (const RtAudioError& error) {
            return Error(error.getMessage());
        }
        return {};
    }

    Result<void> play() override {
        try {
            audio_->startStream();
        } catch (const RtAudioError& error) {
            return Error(error.getMessage());
        }
        if (!audio_->isStreamRunning()) {
            return Error("the stream did not start");
        }
        return {};
    }

private:
    static int on_data(void*, void* input, unsigned frames, double, RtAudioStreamStatus, void* user) {
        auto* self = static_cast<RtAudioInputStream*>(user);
        if (input) {
            const std::size_t bytes = std::size_t{frames} * self->config_.channels * sample_size(self->config_.format);
            self->callbacks_.on_data(std::span(static_cast<const std::byte*>(input), bytes));
        }
        return 0;
    }

    std::shared_ptr<RtAudio> audio_;
    InputConfig config_;
    InputCallbacks callbacks_;
};

class RtAudioInputDevice final : public InputDevice {
public:
    RtAudioInputDevice(std::shared_ptr<RtAudio> audio, unsigned id, RtAudio::DeviceInfo info)
        : audio_(std::move(audio)), id_(id), info_(std::move(info)) {}

    std::optional<std::string> name() override {
        if (info_.name.empty()) {
            return std::nullopt;
        }
        return info_.name;
    }

    Result<InputConfig> default_input_config() override {
        if (!info_.probed) {
            return Error("the device could not be probed");
        }
        if (info_.preferredSampleRate == 0) {
            return Error("the device reports no sample rate");
        }
        const auto format = default_format(info_.nativeFormats);
        if (!format) {
            return Error("the device reports no sample format");
        }
        return InputConfig{info_.inputChannels, info_.preferredSampleRate, *format};
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                            InputCallbacks callbacks) override {
        if (!rtaudio_format(config.format)) {
            return Error("sample format " + std::string(sample_format_name(config.format)) + " is not available");
        }
        auto stream = std::make_unique<RtAudioInputStream>(audio_, config, std::move(callbacks));
        if (auto opened = stream->open(id_); !opened) {
            return std::move(opened).error();
        }
        return std::unique_ptr<InputStream>(std::move(stream));
    }

private:
    std::shared_ptr<RtAudio> audio_;
    unsigned id_;
    RtAudio::DeviceInfo info_;
};

class RtAudioHost final : public AudioHost {
public:
    std::unique_ptr<InputDevice> default_input_device() override {
        try {
            auto audio = std::make_shared<RtAudio>(platform_api());
            // Library warnings would land on the sender's console; failures reach us as
            // exceptions or as an empty device list instead.
            audio->showWarnings(false);
            if (audio->getDeviceCount() == 0) {
                return nullptr;
            }
            const unsigned id = audio->getDefaultInputDevice();
            auto info = audio->getDeviceInfo(id);
            if (!info.isDefaultInput || info.inputChannels == 0) {
                return nullptr;
            }
            return std::make_unique<RtAudioInputDevice>(std::move(audio), id, std::move(info));
        } catch (const RtAudioError&) {
            return nullptr;
        }
    }
};

}  // namespace

std::unique_ptr<AudioHost> default_audio_host() { return std::make_unique<RtAudioHost>(); }

}  // namespace velmora
