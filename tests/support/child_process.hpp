#pragma once

// A program a test starts: standard output through a pipe (read as lines or as bytes, with
// bounded waits), standard error into a temporary file (readable at any time, also after the
// end). The process is killed and reaped when the handle goes away. Linux only.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/timeout_error.hpp"

namespace velmora::test {

// What starts `program`: VELMORA_TEST_EXE_LAUNCHER first for a Windows program (".exe").
std::vector<std::string> program_command(const std::filesystem::path& program);

class ChildProcess {
public:
    // Starts `program` (a path, or a name looked up in PATH) with `args`. `environment` entries
    // ("NAME=value") are added to the test's own environment, replacing a variable of the same
    // name. Standard input is the null device; with `terminal` (a terminal device's path) the
    // program starts a session of its own with that terminal as its controlling terminal and
    // standard input, in the foreground, as when it is started from an interactive shell.
    // Throws when the program cannot be started.
    ChildProcess(std::filesystem::path program, std::vector<std::string> args,
                 std::vector<std::string> environment = {},
                 const std::optional<std::filesystem::path>& terminal = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next stdout line without its line feed; nothing at end of output. Throws
    // TimeoutError when no whole line comes within `wait`.
    std::optional<std::string> read_stdout_line(std::chrono::milliseconds wait);
    // Everything on stdout until it closes (within `wait`; throws TimeoutError otherwise),
    // after what was read as lines.
    std::string read_stdout_to_end(std::chrono::milliseconds wait);
    // `count` bytes of stdout, or fewer when `wait` passes or the output ends first.
    std::vector<std::byte> read_stdout(std::size_t count, std::chrono::milliseconds wait);
    // Reads stdout until it ends or `wait` passes; gives how many bytes it read.
    std::size_t drain_stdout(std::chrono::milliseconds wait);
    // The read end of the stdout pipe, for options on it (its size, say).
    int stdout_fd() const { return stdout_fd_; }
    // Closes this side of the stdout pipe: the program's next write fails.
    void close_stdout();

    // What the program wrote to stderr so far.
    std::string stderr_text() const;
    // The stderr text not handed out before, up to and including the first `text` in it, once
    // it has come (within `wait`); what there is when `wait` passes first.
    std::string read_stderr_until(const std::string& text, std::chrono::milliseconds wait);
    // The stderr text not handed out before, once the program has ended (within `wait`).
    std::string read_stderr_to_end(std::chrono::milliseconds wait);

    // The exit status: the exit code, or 128 + signal number. Nothing if it is still running
    // after `wait`.
    std::optional<int> wait_exit(std::chrono::milliseconds wait);
    // Sends `signal_number` if the process still runs.
    void send_signal(int signal_number);

private:
    bool fill_stdout(std::chrono::steady_clock::time_point deadline, bool throw_on_timeout);

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::filesystem::path stderr_path_;
    std::size_t stderr_handed_out_ = 0;
    std::string pending_;
    bool stdout_closed_ = false;
    std::optional<int> exit_status_;
};

}  // namespace velmora::test
