#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace velmora::bench {

struct ProcSample {
    std::uint64_t cpu_ticks = 0;    // utime + stime of all threads, in clock ticks
    std::uint64_t rss_kb = 0;       // VmRSS
    std::uint64_t hwm_kb = 0;       // VmHWM
    std::uint64_t rss_anon_kb = 0;  // heap, stacks: what the process itself made
    std::uint64_t rss_file_kb = 0;  // mapped files: the executable and its shared libraries
    std::uint64_t threads = 0;
};

// Empty when the process is gone or its /proc files are unreadable.
std::optional<ProcSample> sample_process(pid_t pid);

// Entries of /proc/PID/fd; empty when the process is gone or the directory is unreadable.
std::optional<std::uint64_t> count_open_fds(pid_t pid);

long clock_ticks_per_second();

}  // namespace velmora::bench
