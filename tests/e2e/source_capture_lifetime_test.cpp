// A capture process never outlives the sender, however the sender ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>

#include "e2e/support/capture_child.hpp"
#include "e2e/support/net_client.hpp"
#include "e2e/support/sender_process.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

TEST(CaptureProcessLifetime, EndsWhenTheSenderIsKilledOrTerminated) {
    AdoptOrphans adopt;
    for (const int signal_number : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        SenderProcess sender({"--no-gui", "--port", "0", "--capture-command",
                              std::string(VELMORA_FIXTURES_DIR) + "/capture/report_then_wait.sh"});
        const ReadyLines& ready = sender.wait_ready();
        const pid_t capture = reported_capture_pid(ready.port, 20s);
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
