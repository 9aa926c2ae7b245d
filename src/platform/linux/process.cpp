#include "platform/process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora {

namespace detail {

// The pid stays ours until `reaped`: the zombie holds it, so signalling under the mutex
// before reaping can never reach a process that reused the number.
struct ChildState {
    explicit ChildState(pid_t child) : pid(child) {}
    std::mutex mutex;
    pid_t pid;
    bool reaped = false;
};

}  // namespace detail

namespace {

ExitStatus decode_wait_status(int status) {
    if (WIFSIGNALED(status)) {
        return {ExitStatus::Kind::signaled, static_cast<std::uint32_t>(WTERMSIG(status))};
    }
    return {ExitStatus::Kind::exited, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

// Paths execvp would try for `program`, in its order, computed before the fork because the
// child of a threaded process may not allocate.
std::vector<std::string> program_candidates(const std::string& program) {
    if (program.empty()) {
        return {};
    }
    if (program.find('/') != std::string::npos) {
        return {program};
    }
    const char* path_variable = std::getenv("PATH");
    const std::string_view search_path = path_variable ? path_variable : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (true) {
        const auto end = search_path.find(':', start);
        std::string directory(
            search_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (directory.empty()) {
            directory = ".";
        }
        candidates.push_back(directory + "/" + program);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return candidates;
}

// The standard descriptors are about to be replaced in the child; a pipe end that landed
// on one of them (because the sender runs with one closed) must move out of the way.
int move_above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) {
            ::close(std::exchange(fd, -1));
        }
    }
    int release() { return std::exchange(fd, -1); }
};

struct PipeEnds {
    Descriptor read_end;
    Descriptor write_end;
};

// Close-on-exec, and never one of the standard descriptors.
int open_pipe(PipeEnds& ends) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) {
        return errno;
    }
    ends.read_end.fd = raw[0];
    ends.write_end.fd = raw[1];
    for (Descriptor* end : {&ends.read_end, &ends.write_end}) {
        end->fd = move_above_standard_streams(end->fd);
        if (end->fd < 0) {
            return errno;
        }
    }
    return 0;
}

// What exec would do to the sender's handlers, done before signals are let in again: a signal
// sent to the new group in between must act on the child as on the program it becomes, not
// run the sender's handler code here (which would report it to the sender as its own).
void reset_caught_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) != 0) {
            continue;
        }
        const bool caught =
            (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        // The sender ignores SIGPIPE for its sockets; a capture program expects the default.
        if (caught || number == SIGPIPE) {
            sigaction(number, &default_action, nullptr);
        }
    }
}

// Runs in the child between fork and exec: async-signal-safe calls only. `input` is the
// descriptor to give the child as its standard input, or -1 to pass the sender's on.
[[noreturn]] void exec_child(pid_t parent, int input, int output, int errors, int report,
                             const std::vector<std::string>& candidates, char* const* argv) {
    // The child must not outlive the sender. The parent may already have died before
    // the request took effect; then nobody would deliver the signal.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(127);
    }
    // A group of its own, so that ending the child also ends what it started. (Should the
    // sender be killed outright, only the death signal above acts: it reaches this child,
    // and whatever the child started is then its own business.)
    if (setpgid(0, 0) != 0) {
        const int error = errno;
        [[maybe_unused]] auto ignored = write(report, &error, sizeof error);
        _exit(127);
    }
    // All descriptors are above 2, so dup2 gives fresh copies without close-on-exec.
    if ((input >= 0 && dup2(input, STDIN_FILENO) < 0) || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(errors, STDERR_FILENO) < 0) {
        const int error = errno;
        [[maybe_unused]] auto ignored = write(report, &error, sizeof error);
        _exit(127);
    }
    reset_caught_signals();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int error = ENOENT;
    bool access_denied = false;
    for (const auto& candidate : candidates) {
        execve(candidate.c_str(), argv, environ);
        error = errno;
        if (error == EACCES) {
            access_denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
            break;
        }
    }
    if (access_denied &&
        (error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT)) {
        error = EACCES;
    }
    [[maybe_unused]] auto ignored = write(report, &error, sizeof error);
    _exit(127);
}

int wait_retrying(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

std::string signal_name(int number) {
    if (const char* abbreviation = sigabbrev_np(number)) {
        return std::string("SIG") + abbreviation;
    }
    if (number >= SIGRTMIN && number <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
    }
    return {};
}

void ChildTerminator::terminate() const {
    const auto state = state_.lock();
    if (!state) {
        return;
    }
    // The child leads its own group (its pid is the group's id), which it shares with what
    // it started. While a member lives (the child's zombie included, until its owner reaps
    // it) the id cannot be given to another group.
    const pid_t group = state->pid;
    const auto signal_group = [&](int number) {
        std::lock_guard lock(state->mutex);
        return ::kill(-group, number) == 0;
    };
    if (!signal_group(SIGTERM)) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + TERMINATION_GRACE;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!signal_group(0)) {
            return;
        }
    }
    signal_group(SIGKILL);
}

void ChildProcess::kill_and_reap() noexcept {
    if (!state_) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->reaped) {
        ::kill(-state_->pid, SIGKILL);
        ::kill(state_->pid, SIGKILL);
        int status = 0;
        wait_retrying(state_->pid, &status);
        state_->reaped = true;
    }
}

std::uint64_t ChildProcess::id() const { return static_cast<std::uint64_t>(state_->pid); }

Result<ExitStatus> ChildProcess::wait() {
    // Wait for the exit without reaping, so the pid stays reserved while a terminator
    // might still signal it; then reap under the lock.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            return Error(os_error_text(errno));
        }
    }
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) {
        return Error(os_error_text(ECHILD));
    }
    int status = 0;
    if (const int error = wait_retrying(state_->pid, &status); error != 0) {
        return Error(os_error_text(error));
    }
    state_->reaped = true;
    return decode_wait_status(status);
}

Result<SpawnedChild> spawn_piped_process(std::span<const std::string> words) {
    if (words.empty()) {
        return Error(os_error_text(ENOENT));
    }
    const std::vector<std::string> candidates = program_candidates(words.front());
    std::vector<std::string> arguments(words.begin(), words.end());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    PipeEnds output;
    PipeEnds errors;
    PipeEnds report;
    for (PipeEnds* ends : {&output, &errors, &report}) {
        if (const int error = open_pipe(*ends); error != 0) {
            return Error(os_error_text(error));
        }
    }
    // The child runs in a process group of its own, which is never the terminal's foreground
    // group: a program that set the terminal's modes or read from it would be stopped by job
    // control (SIGTTOU, SIGTTIN) and its audio would freeze. A terminal stays with the sender;
    // any other standard input (a file, a pipe) is passed on.
    Descriptor null_input;
    if (::isatty(STDIN_FILENO) == 1) {
        null_input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_input.fd >= 0) {
            null_input.fd = move_above_standard_streams(null_input.fd);
        }
        if (null_input.fd < 0) {
            return Error(os_error_text(errno));
        }
    }

    // No handler may run in the child before exec; block everything across the fork.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        exec_child(parent, null_input.fd, output.write_end.fd, errors.write_end.fd, report.write_end.fd, candidates,
                   argv.data());
    }
    const int fork_error = errno;
    if (pid > 0) {
        // Also from this side, so the group exists before anyone may signal it (EACCES once
        // the child has already called exec is fine: it made the group itself).
        setpgid(pid, pid);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return Error(os_error_text(fork_error));
    }

    output.write_end.reset();
    errors.write_end.reset();
    report.write_end.reset();
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(report.read_end.fd, &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        int status = 0;
        wait_retrying(pid, &status);
        return Error(os_error_text(exec_error));
    }
    return SpawnedChild{ChildProcess(std::make_shared<detail::ChildState>(pid)),
                        FileStream::adopt(output.read_end.release()), FileStream::adopt(errors.read_end.release())};
}

}  // namespace velmora
