/*
 * Runs a test's child program on Linux through posix_spawnp. Its stdout goes to a close-on-exec
 * pipe whose read end the object keeps, its stderr to a temporary file made before the spawn, and
 * its stdin comes from /dev/null or the given terminal. Each stdout reader calls fill_stdout,
 * which appends one read to pending_, and takes its result from pending_, so lines, byte counts
 * and drains can be mixed without losing order. Stderr is read again from the file on each call,
 * and stderr_handed_out_ marks what the incremental readers have already returned. wait_exit
 * stores the status once it has reaped the process, and the destructor kills and reaps only while
 * none is stored.
 */
#include "support/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::test {
namespace {

// mkstemp creates the file and fills in the XXXXXX in `pattern`; only the name is kept, and the
// child's stderr reopens it with O_TRUNC.
std::filesystem::path temporary_stderr_path() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-stderr-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed: " + std::string(std::strerror(errno)));
    }
    ::close(fd);
    return pattern;
}

// exit(3) gives 3 and a SIGKILL gives 128 + 9 = 137; any other status gives -1.
int status_to_exit(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// The test's own environment with `given` laid over it: a given entry replaces the variable
// of that name (with both present, the child would see whichever comes first).
std::vector<std::string> environment_with(const std::vector<std::string>& given) {
    const auto overridden = [&](std::string_view entry) {
        // The name keeps its '=', so "PATH=/bin" is matched by "PATH=..." but not by "PATHX=...".
        // An entry without '=' gets npos + 1 = 0, an empty name, and is dropped whenever `given`
        // is not empty.
        const auto name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(given.begin(), given.end(), [&](const std::string& g) { return g.starts_with(name); });
    };
    std::vector<std::string> text;
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e)) {
            text.emplace_back(*e);
        }
    }
    text.insert(text.end(), given.begin(), given.end());
    return text;
}

// The pointers point into `strings`, which must outlive them and not change size; the final null
// ends the list as exec requires.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// The launcher is used only when the variable is set and not empty and the extension is exactly
// ".exe"; it then becomes argv[0].
std::vector<std::string> program_command(const std::filesystem::path& program) {
    std::vector<std::string> command;
    if (const char* launcher = std::getenv("VELMORA_TEST_EXE_LAUNCHER");
        launcher && *launcher && program.extension() == ".exe") {
        command.emplace_back(launcher);
    }
    command.push_back(program.string());
    return command;
}

ChildProcess::ChildProcess(std::filesystem::path program, std::vector<std::string> args,
                           std::vector<std::string> environment, const std::optional<std::filesystem::path>& terminal)
    : stderr_path_(temporary_stderr_path()) {
    int pipe_fds[2];
    // With O_CLOEXEC neither end leaks into the child except through dup2, whose copy does not
    // keep close-on-exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (terminal) {
        // The session leader that opens a terminal without O_NOCTTY makes it its controlling
        // terminal, with its own process group in the foreground.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal->c_str(), O_RDWR, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }

    std::vector<std::string> argv_text = program_command(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = environment_with(environment);
    const auto argv = pointers_to(argv_text);
    const auto envp = pointers_to(env_text);
    // posix_spawnp searches PATH when argv[0] has no slash.
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        // A constructor that throws gets no destructor run, so the temporary file has to be
        // removed here.
        std::filesystem::remove(stderr_path_);
        throw std::runtime_error("cannot start " + argv_text.front() + ": " + std::strerror(rc));
    }
    stdout_fd_ = pipe_fds[0];
}

// Kills and reaps only when no status is stored; a process already reaped by wait_exit is not
// signalled, since its pid may belong to another process by then.
ChildProcess::~ChildProcess() {
    if (!exit_status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    close_stdout();
    std::error_code ignored;
    std::filesystem::remove(stderr_path_, ignored);
}

void ChildProcess::close_stdout() {
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
    // The flag is set even when the pipe was already closed, so later fill_stdout calls return
    // false at once.
    stdout_closed_ = true;
}

// Returns true after appending one read of up to 64 KiB to pending_. It returns false at end of
// output, on a read error, or on timeout when throw_on_timeout is false. The time left is computed
// again on each pass, so EINTR does not stretch the wait, and truncation makes 0.8 ms count as
// none.
bool ChildProcess::fill_stdout(std::chrono::steady_clock::time_point deadline, bool throw_on_timeout) {
    if (stdout_closed_) {
        return false;
    }
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (throw_on_timeout) {
                throw TimeoutError("no output from the process in time; stderr: " + stderr_text());
            }
            return false;
        }
        pollfd fd{stdout_fd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            throw std::runtime_error("poll failed: " + std::string(std::strerror(errno)));
        }
        if (ready == 0) {
            continue;  // the deadline check above decides
        }
        char data[65536];
        const auto n = ::read(stdout_fd_, data, sizeof data);
        if (n <= 0) {
            stdout_closed_ = true;
            return false;
        }
        pending_.append(data, static_cast<std::size_t>(n));
        return true;
    }
}

// Text after the last line feed that stays unterminated when output ends is left in pending_ and
// nullopt is returned; read_stdout_to_end still hands it out.
std::optional<std::string> ChildProcess::read_stdout_line(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!fill_stdout(deadline, true)) {
            return std::nullopt;
        }
    }
}

// On TimeoutError what was read stays in pending_; on success it returns the unread lines together
// with the rest of the output.
std::string ChildProcess::read_stdout_to_end(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (fill_stdout(deadline, true)) {
    }
    return std::exchange(pending_, {});
}

// Never throws on timeout; it returns early as soon as pending_ holds `count` bytes.
std::vector<std::byte> ChildProcess::read_stdout(std::size_t count, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (pending_.size() < count && fill_stdout(deadline, false)) {
    }
    const std::size_t taken = std::min(count, pending_.size());
    std::vector<std::byte> bytes(taken);
    std::transform(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken), bytes.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    pending_.erase(0, taken);
    return bytes;
}

std::size_t ChildProcess::drain_stdout(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Bytes already buffered by the line and byte readers count toward the total and are discarded
    // too.
    std::size_t total = std::exchange(pending_, {}).size();
    while (fill_stdout(deadline, false)) {
        total += std::exchange(pending_, {}).size();
    }
    return total;
}

// Reads the whole file on each call, so its cost grows with the program's output.
std::string ChildProcess::stderr_text() const {
    std::ifstream file(stderr_path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// With "a\nready\nb" in the file, nothing handed out yet and text "ready", it returns "a\nready"
// and advances by 7, so the next call starts at "\nb". On timeout all new text is returned and
// marked as handed out. It checks every 10 ms.
std::string ChildProcess::read_stderr_until(const std::string& text, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        const std::string fresh = stderr_text().substr(stderr_handed_out_);
        const auto found = fresh.find(text);
        if (found != std::string::npos || std::chrono::steady_clock::now() >= deadline) {
            const std::string taken = found == std::string::npos ? fresh : fresh.substr(0, found + text.size());
            stderr_handed_out_ += taken.size();
            return taken;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ChildProcess::read_stderr_to_end(std::chrono::milliseconds wait) {
    // The result is not checked: if the program still runs after `wait`, the new text written so
    // far is returned.
    wait_exit(wait);
    std::string fresh = stderr_text().substr(stderr_handed_out_);
    stderr_handed_out_ += fresh.size();
    return fresh;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds wait) {
    // A stored status is returned without calling waitpid, because a reaped pid cannot be waited
    // for again. A zero wait makes one check, and otherwise it checks every 10 ms.
    if (exit_status_) {
        return exit_status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_status_ = status_to_exit(status);
            return exit_status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        ::usleep(10'000);
    }
}

void ChildProcess::send_signal(int signal_number) {
    // No signal is sent once an exit status is stored.
    if (!exit_status_ && pid_ > 0) {
        ::kill(pid_, signal_number);
    }
}

}  // namespace velmora::test
