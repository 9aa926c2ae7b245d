/*
 * Provides the Linux test helpers that play a known sine into the fixture's audio server and judge
 * what comes back. pulse_server_reachable checks the environment and then runs "pactl info" as a
 * ChildProcess. write_sine_file writes a temporary raw stereo float file, which SinePlayer hands
 * to pacat and deletes again. as_floats turns captured bytes back into samples, measure_tone gives
 * their peak and frequency, and SineContinuity keeps per-channel history across feed calls, so the
 * captured pieces must be fed in order.
 */
#include "support/linux/audio_server.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace velmora::test {

// With neither variable set there is nothing to connect to, so pactl is never started. A pactl
// that cannot start throws runtime_error, and one still running after 10 s gives nullopt, which is
// not 0; both count as unreachable.
bool pulse_server_reachable() {
    if (!std::getenv("PULSE_SERVER") && !std::getenv("PULSE_RUNTIME_PATH")) {
        return false;
    }
    try {
        ChildProcess pactl("pactl", {"info"});
        return pactl.wait_exit(std::chrono::seconds(10)) == 0;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Any value other than exactly "pipewire", an unset variable included, selects pulseaudio.
AudioServer test_audio_server() {
    const char* server = std::getenv("VELMORA_AUDIO_SERVER");
    return server != nullptr && std::string_view(server) == "pipewire" ? AudioServer::pipewire
                                                                       : AudioServer::pulseaudio;
}

const char* service_name(AudioServer server) { return server == AudioServer::pipewire ? "pipewire" : "pulseaudio"; }

std::filesystem::path write_sine_file(double seconds, double frequency, float amplitude) {
    char name[] = "/tmp/velmora-sine-XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    // The frame count is truncated: 0.01 s gives 480 frames, so 960 floats and 3840 bytes.
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 48000.0));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return name;
}

// file_ is declared before pacat_, so the file is fully written before pacat is started with it.
SinePlayer::SinePlayer(double frequency, float amplitude, double seconds)
    : file_(write_sine_file(seconds, frequency, amplitude)),
      pacat_("pacat", {"--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                       std::string("--device=") + TEST_SINK, file_.string()}) {}

// The destructor body runs before the members are destroyed, so the file is removed first and
// pacat is killed afterwards by ChildProcess's destructor.
SinePlayer::~SinePlayer() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

// A zero wait only polls: true while pacat runs, false once it has exited for any reason,
// including after it finished playing the file.
bool SinePlayer::started() { return !pacat_.wait_exit(std::chrono::milliseconds(0)).has_value(); }

// Trailing bytes that do not fill a float are dropped: 10 bytes give 2 floats.
std::vector<float> as_floats(const std::vector<std::byte>& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

ToneMeasure measure_tone(const std::vector<float>& interleaved, std::size_t channel, double rate) {
    ToneMeasure measure;
    std::optional<double> first_crossing;
    double last_crossing = 0;
    int crossings = 0;
    float previous = 0;
    // Stepping by 2 from `channel` assumes stereo.
    for (std::size_t i = channel, frame = 0; i < interleaved.size(); i += 2, ++frame) {
        const float value = interleaved[i];
        measure.peak = std::max(measure.peak, std::fabs(value));
        if (frame > 0 && previous < 0 && value >= 0) {
            // Linear interpolation between the two frames: previous -0.2 and value 0.2 at frame 10
            // give 9 + 0.5 = 9.5.
            const double at = static_cast<double>(frame) - 1 + previous / (previous - value);
            if (!first_crossing) {
                first_crossing = at;
            } else {
                ++crossings;
            }
            last_crossing = at;
        }
        previous = value;
    }
    if (first_crossing && crossings > 0) {
        // Counts whole periods between the first and last upward crossing: 5 periods across 480
        // frames at 48000 give 500 Hz. With fewer than two crossings the frequency stays 0.
        measure.frequency = crossings / ((last_crossing - *first_crossing) / rate);
    }
    return measure;
}

// For 1000 Hz at 48000, feedback_ is 2 cos(0.1309), about 1.983.
SineContinuity::SineContinuity(double frequency, double rate) : feedback_(2 * std::cos(2 * M_PI * frequency / rate)) {}

void SineContinuity::feed(const std::vector<float>& interleaved) {
    // Even indices go to the left channel and odd ones to the right, so each piece must hold whole
    // frames or the channels swap from the next call on.
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        auto& channel = channels_[i % 2];
        const double value = interleaved[i];
        const std::size_t frame = channel.frames++;
        // The first two frames of a channel only fill its history. Residuals flagged at frames
        // 100, 101 and 102 count as one jump, because last_flagged moves with each flag.
        if (frame >= 2 && std::fabs(value - (feedback_ * channel.last - channel.before_last)) > RESIDUAL_LIMIT) {
            // A jump also throws off the next two predictions: one event.
            if (!channel.last_flagged || frame > *channel.last_flagged + 2) {
                ++channel.jumps;
                if (!first_jump_frame_) {
                    first_jump_frame_ = frame;
                }
            }
            channel.last_flagged = frame;
        }
        channel.before_last = channel.last;
        channel.last = value;
    }
}

}  // namespace velmora::test
