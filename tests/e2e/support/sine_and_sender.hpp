#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "support/linux/audio_server.hpp"

namespace velmora::test {

// The start of a test that follows the PC's sound through the chain: a sine played into the
// test sink, and a sender (this build's, or `program`) started with `args` and ready.
struct SineAndSender {
    SineAndSender(std::vector<std::string> args, double frequency = 440, float amplitude = 0.5f, double seconds = 20,
                  const std::filesystem::path& program = build_program("velmora-sender"))
        : player(frequency, amplitude, seconds), sender(program, std::move(args)), ready(sender.wait_ready()) {}

    SinePlayer player;
    SenderProcess sender;
    const ReadyLines& ready;
};

// Both channels of `samples` (interleaved stereo at 48 kHz) carry the played sine.
inline void expect_played_sine(const std::vector<float>& samples, float peak = 0.5f, double frequency = 440.0) {
    for (const std::size_t channel : {0u, 1u}) {
        const auto tone = measure_tone(samples, channel, 48000);
        EXPECT_NEAR(tone.peak, peak, 0.02f) << "channel " << channel;
        EXPECT_NEAR(tone.frequency, frequency, 5.0) << "channel " << channel;
    }
}

}  // namespace velmora::test
