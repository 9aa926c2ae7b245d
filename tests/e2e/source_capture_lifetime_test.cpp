// A capture process never outlives the sender, however the sender ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>

#include "e2e/support/net_client.hpp"
#include "e2e/support/sender_process.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Orphans of the sender come to this process instead of init, so the test can see them end.
class AdoptOrphans {
public:
    AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The capture fixture reports "pid N: ..." as its first diagnostic line.
pid_t capture_pid(std::uint16_t port) {
    const std::string marker = "\"last_audio_error\":\"pid ";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string health = http_request(port, "GET", "/health").body;
        if (const auto at = health.find(marker); at != std::string::npos) {
            return static_cast<pid_t>(std::stol(health.substr(at + marker.size())));
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// Gone: ended and reaped, either here (as an adopted orphan) or by the sender itself.
bool ends_within(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            return true;
        }
        if (reaped < 0 && errno == ECHILD && ::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(CaptureProcessLifetime, EndsWhenTheSenderIsKilledOrTerminated) {
    AdoptOrphans adopt;
    for (const int signal_number : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        SenderProcess sender({"--no-gui", "--port", "0", "--capture-command",
                              std::string(VELMORA_FIXTURES_DIR) + "/capture/report_then_wait.sh"});
        const ReadyLines& ready = sender.wait_ready();
        const pid_t capture = capture_pid(ready.port);
        ASSERT_GT(capture, 0) << sender.stderr_text();
        ASSERT_EQ(::kill(capture, 0), 0);

        sender.send_signal(signal_number);
        EXPECT_TRUE(sender.wait_exit(20'000ms).has_value());
        EXPECT_TRUE(ends_within(capture, 20s));
        if (::kill(capture, 0) == 0) {
            ::kill(capture, SIGKILL);  // do not leave it behind when the check failed
        }
    }
}

}  // namespace
}  // namespace velmora::test
