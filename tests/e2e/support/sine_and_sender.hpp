#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace velmora::test
