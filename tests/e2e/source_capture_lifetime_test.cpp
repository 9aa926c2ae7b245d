// A capture process never outlives the sender, however the sender ends.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "e2e/support/capture_child.hpp"
#include "e2e/support/sender_process.hpp"
#include "support/net_client.hpp"
#include "test_paths.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

TEST(CaptureProcessLifetime, EndsWhenTheSenderIsKilledOrTerminated) {
    AdoptOrphans adopt;
    // Each signal gets a fresh sender; SIGKILL cannot be caught by the sender, while SIGTERM can.
    for (const int signal_number : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        SenderProcess sender({"--no-gui", "--port", "0", "--capture-command",
                              std::string(VELMORA_FIXTURES_DIR) + "/capture/report_then_wait.sh"});
        const ReadyLines& ready = sender.wait_ready();
        const pid_t capture = reported_capture_pid(ready.port, 20s);
        ASSERT_GT(capture, 0) << sender.stderr_text();
        // Signal 0 sends nothing and only checks that the process exists, so this confirms the
        // capture is alive before the sender is signalled.
        ASSERT_EQ(::kill(capture, 0), 0);

        sender.send_signal(signal_number);
        // Only that the sender ended is checked here, not its exit status.
        EXPECT_TRUE(sender.wait_exit(20'000ms).has_value());
        EXPECT_TRUE(ends_within(capture, 20s));
        if (::kill(capture, 0) == 0) {
            ::kill(capture, SIGKILL);  // do not leave it behind when the check failed
        }
    }
}

// The "child M" part of the fixture's first diagnostic line, read from /health.
pid_t reported_grandchild_pid(std::uint16_t port) {
    // Polls /health every 20 ms for up to 20 s; stol reads the digits after ": child " and stops
    // at the first non-digit. It returns -1 on timeout, which the ASSERT_GT below turns into a
    // failure.
    const std::string marker = ": child ";
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        const std::string health = http_request(port, "GET", "/health").body;
        if (const auto at = health.find(marker); at != std::string::npos) {
            return static_cast<pid_t>(std::stol(health.substr(at + marker.size())));
        }
    }
    return -1;
}

TEST(CaptureProcessLifetime, ATerminationSignalEndsTheWholeCaptureGroupThenTheSenderByThatSignal) {
    AdoptOrphans adopt;
    struct Case {
        int signal_number;
        const char* fixture_argument;  // "ignore-term": the group only ends by SIGKILL
    };
    // Each Case is copied by the loop; the "ignore-term" run checks that a group which ignores
    // SIGTERM still ends.
    for (const Case c : {Case{SIGTERM, ""}, Case{SIGINT, ""}, Case{SIGHUP, ""}, Case{SIGTERM, "ignore-term"}}) {
        SCOPED_TRACE(std::to_string(c.signal_number) + " " + c.fixture_argument);
        SenderProcess sender(
            {"--no-gui", "--port", "0", "--capture-command",
             std::string(VELMORA_FIXTURES_DIR) + "/capture/start_grandchild_then_wait.sh " + c.fixture_argument});
        const ReadyLines& ready = sender.wait_ready();
        const pid_t capture = reported_capture_pid(ready.port, 20s);
        const pid_t grandchild = reported_grandchild_pid(ready.port);
        ASSERT_GT(capture, 0) << sender.stderr_text();
        ASSERT_GT(grandchild, 0) << sender.stderr_text();

        sender.send_signal(c.signal_number);
        // The exit status must be 128 plus the signal number, e.g. SIGTERM (15) gives 143.
        EXPECT_EQ(sender.wait_exit(20'000ms), 128 + c.signal_number) << sender.stderr_text();
        EXPECT_TRUE(ends_within(capture, 20s));
        EXPECT_TRUE(ends_within(grandchild, 20s));
        // Any process still alive after a failed check is killed, so later cases and runs do not
        // inherit it.
        for (const pid_t left : {capture, grandchild}) {
            if (::kill(left, 0) == 0) {
                ::kill(left, SIGKILL);  // do not leave it behind when the check failed
            }
        }
    }
}

}  // namespace
}  // namespace velmora::test
