#pragma once

// Runs a real program of this build for a test: stdout through a pipe (read line by line
// with bounded waits), stderr into a temporary file. The process is killed and reaped when
// the handle goes away.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velmora::test {

class ChildProcess {
public:
    // Starts `program` with `args` (without the program name). `environment` entries
    // ("NAME=value") are added to the test's own environment, replacing a variable of the
    // same name. Standard input is the null device; with `terminal` (a terminal device's path)
    // the program starts a session of its own with that terminal as its controlling terminal
    // and standard input, in the foreground, as when it is started from an interactive shell.
    ChildProcess(std::filesystem::path program, std::vector<std::string> args,
                 std::vector<std::string> environment = {},
                 const std::optional<std::filesystem::path>& terminal = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next stdout line without its line feed; nothing at end of output. Throws
    // TimeoutError when no whole line comes within `wait`.
    std::optional<std::string> read_stdout_line(std::chrono::milliseconds wait);

    // Everything on stdout until it closes (within `wait`), after what was read as lines.
    std::string read_stdout_to_end(std::chrono::milliseconds wait);

    // What the process wrote to stderr so far.
    std::string stderr_text() const;

    // The exit status: the exit code, or 128 + signal number. Nothing if it is still running
    // after `wait`.
    std::optional<int> wait_exit(std::chrono::milliseconds wait);

    // Sends `signal_number` if the process still runs.
    void send_signal(int signal_number);

    pid_t pid() const { return pid_; }

private:
    bool fill_stdout(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::filesystem::path stderr_path_;
    std::string pending_;
    bool stdout_closed_ = false;
    std::optional<int> exit_status_;
};

// VELMORA_BUILD_DIR/name, or the program of the build named by VELMORA_TEST_PROGRAM_DIR
// (with VELMORA_TEST_PROGRAM_SUFFIX, e.g. ".exe"), which runs through VELMORA_TEST_EXE_LAUNCHER.
std::filesystem::path build_program(std::string_view name);

// What starts `program`: the launcher first when the program needs one.
std::vector<std::string> program_command(const std::filesystem::path& program);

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
    std::string payload;             // after "Payload: "
    std::string token;               // the payload's token parameter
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
