// A capture process inherits nothing the sender opened: a listening socket or a pipe it held
// would outlive the sender with it.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "support/net_client.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// The standard three and whatever the test's own parent handed it without close-on-exec:
// those pass through the sender, which only promises not to add its own.
std::string inherited_descriptors_text() {
    std::set<int> numbers{0, 1, 2};
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            numbers.insert(fd);
        }
    }
    std::string text;
    for (const int fd : numbers) {
        text += " " + std::to_string(fd);
    }
    return text;
}

TEST(CaptureInheritance, NoDescriptorOfTheSenderIsOpenInTheCaptureProcess) {
    // With port 0 the listener is bound before the capture process starts.
    SenderProcess sender(
        {"--no-gui", "--port", "0", "--capture-command", build_program("velmora_open_descriptors").string()});
    const ReadyLines& ready = sender.wait_ready();
    const std::string marker = "\"last_audio_error\":\"open descriptors:";
    std::string health;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        health = http_request(ready.port, "GET", "/health").body;
        if (health.find(marker) != std::string::npos) {
            break;
        }
    }
    EXPECT_NE(health.find(marker + inherited_descriptors_text() + "\""), std::string::npos) << health;
}

}  // namespace
}  // namespace velmora::test
