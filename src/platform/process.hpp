#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/result.hpp"
#include "platform/file_stream.hpp"

namespace velmora {

namespace detail {
struct ChildState;
}

// How a child process ended.
struct ExitStatus {
    enum class Kind { exited, signaled };
    Kind kind = Kind::exited;
    std::uint32_t code = 0;  // the exit code, or the number of the signal that ended it

    bool operator==(const ExitStatus&) const = default;
};

// "exit code: 3"; a code with its top bit set in lower-case hex ("exit code: 0xc000013a");
// "signal: 9 (SIGKILL)" for a child ended by a signal.
std::string exit_status_text(const ExitStatus& status);

// The system's name of signal `number` ("SIGKILL"); empty when it has none.
std::string signal_name(int number);

// Ends a child from any thread (e.g. a shutdown hook while the owner sits in a blocking
// read). On Linux the child leads a process group of its own: the whole group is asked to
// end (SIGTERM) and killed (SIGKILL) when members remain after TERMINATION_GRACE; returns
// once the group is gone or killed. It never hits a stranger.
class ChildTerminator {
public:
    static constexpr std::chrono::milliseconds TERMINATION_GRACE{1000};

    ChildTerminator() = default;
    void terminate() const;

private:
    friend class ChildProcess;
    explicit ChildTerminator(std::weak_ptr<detail::ChildState> state) : state_(std::move(state)) {}
    std::weak_ptr<detail::ChildState> state_;
};

// The owner of a started child process. Discarding the handle while the child still runs
// kills the child and waits for it, so no process outlives its handle and none is left
// unreaped.
class ChildProcess {
public:
    explicit ChildProcess(std::shared_ptr<detail::ChildState> state);
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Blocks until the child has exited. The error text is the system's.
    Result<ExitStatus> wait();

    // The operating system's process id.
    std::uint64_t id() const;

    ChildTerminator terminator() const { return ChildTerminator(state_); }

private:
    void kill_and_reap() noexcept;
    std::shared_ptr<detail::ChildState> state_;
};

struct SpawnedChild {
    ChildProcess process;
    FileStream output;  // the child's standard output
    FileStream errors;  // the child's standard error
};

// Starts `words[0]` with the arguments `words[1..]`, each passed unchanged (no shell): a
// name without a directory part is searched for in PATH. Standard output and standard
// error are new pipes to the caller; standard input, environment and working directory are
// the caller's. On Linux a terminal as standard input is replaced by the null device: the
// child's process group is not the terminal's foreground group, so job control would stop
// it the moment it used the terminal. The child gets no console window and is ended when
// the process that started it dies (on Linux: when the *calling thread* ends, so call this
// from a thread that outlives the child). On failure the error message is the system's text.
Result<SpawnedChild> spawn_piped_process(std::span<const std::string> words);

}  // namespace velmora
