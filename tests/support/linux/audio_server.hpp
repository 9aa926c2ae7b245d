#pragma once

// Tests against the private audio server that the test fixture "audio" starts (PulseAudio, or
// PipeWire with its pulse server; scripts/test-services.sh): is it there, a sine played into
// the test sink, and measurements of what comes back. Linux only.

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/child_process.hpp"

namespace velmora::test {

inline constexpr const char* TEST_SINK = "velmora_test";

// Whether the server named by the environment (PULSE_SERVER) answers.
bool pulse_server_reachable();

inline constexpr const char* NO_PULSE_SERVER_MESSAGE =
    "no audio server reachable (PULSE_SERVER unset or dead); the test fixture \"audio\" starts one";

// The server behind PULSE_SERVER: the real-audio tests run once on each (the fixture's
// VELMORA_AUDIO_SERVER says which).
enum class AudioServer { pulseaudio, pipewire };
AudioServer test_audio_server();

// The name scripts/test-services.sh takes for the server ("start pulseaudio|pipewire").
const char* service_name(AudioServer server);

// A stereo f32le file of a sine, equal on both channels, at 48000 Hz.
std::filesystem::path write_sine_file(double seconds, double frequency, float amplitude);

// Plays a sine into the test sink with pacat for as long as the object lives.
class SinePlayer {
public:
    SinePlayer(double frequency, float amplitude, double seconds = 20);
    ~SinePlayer();
    SinePlayer(const SinePlayer&) = delete;
    SinePlayer& operator=(const SinePlayer&) = delete;

    // False once pacat has given up (it could not reach the server, say).
    bool started();

private:
    std::filesystem::path file_;
    ChildProcess pacat_;
};

std::vector<float> as_floats(const std::vector<std::byte>& bytes);

struct ToneMeasure {
    float peak = 0;
    double frequency = 0;  // Hz, from upward zero crossings
};

// Measures one channel (0 = left) of interleaved stereo samples at `rate` frames per second.
ToneMeasure measure_tone(const std::vector<float>& interleaved, std::size_t channel, double rate);

// Follows a sine of known frequency through interleaved stereo samples fed in pieces and
// counts the places where it stops being one. A pure sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2],
// so a dropped, repeated or zeroed stretch breaks the recurrence far beyond float rounding
// (about 1e-7 here; a jump in a 0.5 sine leaves 1e-2 or more).
class SineContinuity {
public:
    SineContinuity(double frequency, double rate);

    void feed(const std::vector<float>& interleaved);

    std::size_t jumps() const { return std::max(channels_[0].jumps, channels_[1].jumps); }
    std::optional<std::size_t> first_jump_frame() const { return first_jump_frame_; }

private:
    static constexpr double RESIDUAL_LIMIT = 1e-3;
    struct Channel {
        double before_last = 0;
        double last = 0;
        std::size_t frames = 0;
        std::size_t jumps = 0;
        std::optional<std::size_t> last_flagged;
    };
    double feedback_;
    std::array<Channel, 2> channels_{};
    std::optional<std::size_t> first_jump_frame_;
};

}  // namespace velmora::test
