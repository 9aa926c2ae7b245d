/*
 * Reads one process's CPU time, memory and thread count from the Linux /proc files and counts its
 * open descriptors, so a tool can sample a process repeatedly. sample_process takes CPU ticks and
 * threads from /proc/PID/stat and memory lines in kB from /proc/PID/status; if either file fails
 * to open, the result is empty. CPU ticks become seconds when divided by clock_ticks_per_second,
 * so 250 ticks at 100 per second is 2.5 s.
 */
#include "proc_sampler.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace velmora::bench {
namespace {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Finds "key:" anywhere in the status text and reads the number after it, skipping the blanks in
// between; a key that is absent reads as 0.
std::uint64_t status_field_kb(const std::string& status, const std::string& key) {
    const std::size_t pos = status.find(key + ":");
    if (pos == std::string::npos) {
        return 0;
    }
    std::istringstream line(status.substr(pos + key.size() + 1));
    std::uint64_t value = 0;
    line >> value;
    return value;
}

}  // namespace

std::optional<ProcSample> sample_process(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    const auto stat = read_file(base + "/stat");
    const auto status = read_file(base + "/status");
    if (!stat || !status) {
        return std::nullopt;
    }
    // The command name may hold blanks and parentheses; fields resume after the last ')'.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // Skipping two characters passes over the ')' and the blank after it, so the first token is
    // the state field.
    std::istringstream fields(stat->substr(close + 2));
    std::vector<std::string> tokens;
    for (std::string token; fields >> token;) {
        tokens.push_back(token);
    }
    // tokens[0] is field 3 (state): utime is field 14, stime 15, num_threads 20.
    if (tokens.size() < 18) {
        return std::nullopt;
    }
    ProcSample sample;
    // Field 14 sits at index 14 - 3 = 11 and field 15 at 12; num_threads, field 20, is index 17,
    // which is why at least 18 tokens are required.
    sample.cpu_ticks = std::stoull(tokens[11]) + std::stoull(tokens[12]);
    sample.threads = std::stoull(tokens[17]);
    sample.rss_kb = status_field_kb(*status, "VmRSS");
    sample.hwm_kb = status_field_kb(*status, "VmHWM");
    sample.rss_anon_kb = status_field_kb(*status, "RssAnon");
    sample.rss_file_kb = status_field_kb(*status, "RssFile");
    return sample;
}

std::optional<std::uint64_t> count_open_fds(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    if (error) {
        return std::nullopt;
    }
    // directory_iterator skips the "." and ".." entries, so the distance is the number of
    // descriptors.
    return static_cast<std::uint64_t>(std::distance(begin(entries), end(entries)));
}

long clock_ticks_per_second() { return sysconf(_SC_CLK_TCK); }

}  // namespace velmora::bench
