#include <optional>
#include <string>

#include <rtaudio/RtAudio.h>

#include "audio/pcm_format.hpp"
#include "listen/audio_output.hpp"

namespace velmora {
namespace {

// The same API the sender's device source uses on each OS.
constexpr RtAudio::Api platform_api() {
#ifdef _WIN32
    return RtAudio::WINDOWS_WASAPI;
#else
    return RtAudio::LINUX_PULSE;
#endif
}

// RtAudio 5 reports stream errors through a callback without a user pointer; a listener has
// one stream, and an error after the start only ends in silence, which the figures show.
void ignore_stream_error(RtAudioError::Type, const std::string&) {}

class RtAudioOutput final : public DeviceOutput {
public:
    explicit RtAudioOutput(OutputQueue queue) : queue_(queue), audio_(platform_api()) { audio_.showWarnings(false); }

    ~RtAudioOutput() override {
        stop();
        try {
            if (audio_.isStreamOpen()) {
                audio_.closeStream();
            }
        } catch (const RtAudioError&) {
        }
    }

    Result<void> open() {
        const auto device = default_output_device();
        if (!device) {
            return Error("no output device");
        }
        RtAudio::StreamParameters parameters;
        parameters.deviceId = *device;
        parameters.nChannels = CHANNELS;
        RtAudio::StreamOptions options;
        options.streamName = "velmora-listen";
        // Without a count, RtAudio leaves the server's own playback buffer (up to 2 s on
        // PulseAudio) in front of the device; the jitter buffer already absorbs the network.
        options.numberOfBuffers = queue_.blocks;
        unsigned frames = queue_.block_frames;
        try {
            audio_.openStream(&parameters, nullptr, RTAUDIO_FLOAT32, SAMPLE_RATE, &frames, &RtAudioOutput::on_buffer,
                              this, &options, &ignore_stream_error);
        } catch (const RtAudioError& error) {
            return Error(error.getMessage());
        }
        queue_.block_frames = frames;
        return {};
    }

    Result<void> start(PullFrames pull) override {
        pull_ = std::move(pull);
        try {
            audio_.startStream();
        } catch (const RtAudioError& error) {
            return Error("cannot start the output device", {error.getMessage()});
        }
        return {};
    }

    OutputQueue queue() const noexcept override { return queue_; }

    void stop() noexcept override {
        try {
            if (audio_.isStreamRunning()) {
                audio_.stopStream();
            }
        } catch (const RtAudioError&) {
        }
    }

private:
    // RtAudio 5 answers device 0 when it knows no default, and on PulseAudio device 0 is often
    // a sink's monitor, which cannot play: then the first device that can play.
    std::optional<unsigned> default_output_device() {
        const unsigned count = audio_.getDeviceCount();
        const unsigned preferred = audio_.getDefaultOutputDevice();
        if (preferred < count && audio_.getDeviceInfo(preferred).outputChannels >= CHANNELS) {
            return preferred;
        }
        for (unsigned id = 0; id < count; ++id) {
            if (audio_.getDeviceInfo(id).outputChannels >= CHANNELS) {
                return id;
            }
        }
        return std::nullopt;
    }

    static int on_buffer(void* output, void*, unsigned frames, double, RtAudioStreamStatus, void* user) {
        auto* self = static_cast<RtAudioOutput*>(user);
        self->pull_(std::span(static_cast<float*>(output), std::size_t{frames} * CHANNELS));
        return 0;
    }

    OutputQueue queue_;
    RtAudio audio_;
    PullFrames pull_;
};

}  // namespace

Result<std::unique_ptr<DeviceOutput>> open_default_output(OutputQueue queue) {
    try {
        auto output = std::make_unique<RtAudioOutput>(queue);
        if (auto opened = output->open(); !opened) {
            return Error("cannot open the default output device", {opened.error().one_line()});
        }
        return std::unique_ptr<DeviceOutput>(std::move(output));
    } catch (const RtAudioError& error) {
        return Error("cannot open the default output device", {error.getMessage()});
    }
}

}  // namespace velmora
