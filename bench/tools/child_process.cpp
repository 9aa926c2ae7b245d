/*
 * Starts a child with posix_spawn, its stdout on a close-on-exec pipe whose read end the object
 * keeps, and ends it with SIGTERM and waitpid. terminate signals at most once; stop calls it,
 * closes the read end and reaps the child, leaving pid_ at 0 so a later stop does nothing.
 */
#include "child_process.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chunk_layout.hpp"

namespace velmora::bench {

namespace {

// The file actions' own storage is allocated by posix_spawn_file_actions_init.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }

    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildStdin stdin_from) {
    if (argv.empty()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "no program to start");
    }
    int pipe_fds[2];
    // Close-on-exec, so the child holds only the copy dup2 makes; another child started
    // meanwhile holds none, and the reader sees the end when this child ends.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    // Owned at once, so a throw below closes the read end; write_end closes the parent's copy when
    // the constructor returns.
    stdout_ = UniqueFd(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    SpawnActions actions;
    if (stdin_from == ChildStdin::DevNull) {
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        // posix_spawn takes non-const char pointers; the strings stay alive in argv through the
        // call.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    started_ns_ = monotonic_ns();
    const int error = posix_spawn(&pid_, args[0], actions.get(), nullptr, args.data(), environ);
    if (error != 0) {
        // Zeroed so terminate and stop skip a child that never started.
        pid_ = 0;
        throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
    }
}

void ChildProcess::terminate() {
    if (pid_ > 0 && !terminated_) {
        kill(pid_, SIGTERM);
        terminated_ = true;
    }
}

void ChildProcess::stop() {
    terminate();
    // Closing the read end before waiting means a child still writing gets EPIPE or SIGPIPE rather
    // than blocking on a full pipe.
    stdout_.reset();
    if (pid_ > 0) {
        // waitpid is retried only when a signal interrupts it.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
}

std::string program_beside_this_one(const std::string& name) {
    // /proc/self/exe is the Linux link to the running executable.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace velmora::bench
