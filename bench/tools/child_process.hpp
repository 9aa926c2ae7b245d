#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "unique_fd.hpp"

namespace velmora::bench {

enum class ChildStdin : std::uint8_t { Inherited, DevNull };

// A program the tool starts (the capture helper, the sender, any command it times), its stdout
// on a pipe to the tool. It is sent SIGTERM and reaped when the object goes, so a tool that
// ends early leaves neither a running helper nor a zombie behind.
class ChildProcess {
public:
    // Starts argv[0], a path (PATH is not searched). Throws std::system_error when it cannot.
    ChildProcess(const std::vector<std::string>& argv, ChildStdin stdin_from);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    int stdout_fd() const { return stdout_.get(); }
    // CLOCK_MONOTONIC just before the spawn, for timing the start itself.
    std::int64_t started_ns() const { return started_ns_; }

    // SIGTERM, once; its stdout then ends, which a reader thread sees before stop() closes it.
    void terminate();
    // terminate(), close the pipe and wait for the child to end.
    void stop();

private:
    pid_t pid_ = 0;
    bool terminated_ = false;
    UniqueFd stdout_;
    std::int64_t started_ns_ = 0;
};

// A program in the same folder as the running tool, where the build puts them all.
std::string program_beside_this_one(const std::string& name);

}  // namespace velmora::bench
