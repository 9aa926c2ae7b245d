#pragma once

// The programs under test: where a test finds them (this build's, or another build's such as
// the Windows programs under Wine), and the sender with its ready lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"

namespace velmora::test {

// VELMORA_BUILD_DIR/name, or the program of the build named by VELMORA_TEST_PROGRAM_DIR
// (with VELMORA_TEST_PROGRAM_SUFFIX, e.g. ".exe"), which runs through VELMORA_TEST_EXE_LAUNCHER.
std::filesystem::path build_program(std::string_view name);

// `path` as the programs under test name files: unchanged on Linux, as Wine's Z: drive
// shows the Linux file system for the Windows programs.
std::string path_for_programs(const std::filesystem::path& path);

// True when the programs under test are the Windows ones.
bool testing_windows_programs();

// A regular expression for the cause line of a bind to a port another listener holds: the
// system's text and its number. Windows answers a port held for exclusive use with
// WSAEADDRINUSE or, under Wine, WSAEACCES, in the language of the run
// (VELMORA_TEST_WINDOWS_LOCALE "ko" for Korean).
std::string address_in_use_cause();

// What velmora-sender prints once it serves.
struct ReadyLines {
    std::vector<std::string> lines;  // the three lines as printed
    std::string address;             // from "Local service: http://ADDRESS:PORT"
    std::uint16_t port = 0;
    std::string payload;  // after "Payload: "
    std::string token;    // the payload's token parameter
};

// Starts build/velmora-sender with `args`, or another sender program (e.g. an installed one).
class SenderProcess : public ChildProcess {
public:
    explicit SenderProcess(std::vector<std::string> args, std::vector<std::string> environment = {},
                           const std::optional<std::filesystem::path>& terminal = std::nullopt);
    SenderProcess(std::filesystem::path program, std::vector<std::string> args,
                  std::vector<std::string> environment = {},
                  const std::optional<std::filesystem::path>& terminal = std::nullopt);

    // Reads the three ready lines; throws (with stderr in the message) if they do not come.
    const ReadyLines& wait_ready(std::chrono::milliseconds wait = std::chrono::milliseconds(20'000));
    const ReadyLines& ready() const { return ready_; }

private:
    ReadyLines ready_;
};

// The value of `name` in a URL's query (no decoding; the pairing URL needs none).
std::optional<std::string> url_parameter(std::string_view url, std::string_view name);

}  // namespace velmora::test
