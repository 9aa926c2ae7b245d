/*
 * Helps a test follow a capture process the sender starts. AdoptOrphans makes this process a child
 * subreaper for as long as it lives. reported_capture_pid polls the sender's /health until the
 * error field carries a pid. ends_within polls that pid until it is reaped or gone.
 */
#include "e2e/support/capture_child.hpp"

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>

#include "support/net_client.hpp"

namespace velmora::test {

using namespace std::chrono_literals;

AdoptOrphans::AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

AdoptOrphans::~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

pid_t reported_capture_pid(std::uint16_t port, std::chrono::milliseconds wait) {
    const std::string marker = "\"last_audio_error\":\"pid ";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string health = http_request(port, "GET", "/health").body;
        if (const auto at = health.find(marker); at != std::string::npos) {
            // std::stol reads the digits right after the marker and stops at the first non-digit,
            // such as the colon in "pid 4321: ...".
            return static_cast<pid_t>(std::stol(health.substr(at + marker.size())));
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            return true;
        }
        // ECHILD means the pid is not this process's child, so another parent may have reaped it.
        // kill with signal 0 failing with ESRCH then confirms that the process no longer exists.
        if (reaped < 0 && errno == ECHILD && ::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace velmora::test
