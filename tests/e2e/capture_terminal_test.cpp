// A sender started from an interactive terminal: its capture process runs in a process group
// of its own, which is not the terminal's foreground group, so the terminal must not reach it
// (job control would stop it the moment it set the terminal's modes or read from it).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "support/net_client.hpp"
#include "test_paths.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// The controlling side of a new pseudo-terminal; its other side is what a shell's programs
// would have as their terminal.
class PseudoTerminal {
public:
    PseudoTerminal() {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0 && ::grantpt(fd_) == 0 && ::unlockpt(fd_) == 0) {
            if (const char* name = ::ptsname(fd_)) {
                terminal_ = name;
            }
        }
    }
    ~PseudoTerminal() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::optional<std::filesystem::path>& terminal() const { return terminal_; }

private:
    int fd_ = -1;
    std::optional<std::filesystem::path> terminal_;
};

TEST(CaptureOnATerminal, ACaptureProgramThatSetsTerminalModesIsNotStopped) {
    const PseudoTerminal pty;
    ASSERT_TRUE(pty.terminal()) << "no pseudo-terminal";
    SenderProcess sender({"--no-gui", "--port", "0", "--capture-command",
                          std::string(VELMORA_FIXTURES_DIR) + "/capture/set_terminal_modes_then_pcm.sh"},
                         {}, pty.terminal());
    const ReadyLines& ready = sender.wait_ready();

    // Stopped by the terminal, the program would never write its ten blocks nor end.
    const std::string wanted = R"("audio_frames":10,)";
    std::string health;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           (health.find(wanted) == std::string::npos || health.find("exit code: 0") == std::string::npos)) {
        std::this_thread::sleep_for(50ms);
        health = http_request(ready.port, "GET", "/health").body;
    }
    EXPECT_NE(health.find(wanted), std::string::npos) << health;
    EXPECT_NE(health.find("capture process exited: exit code: 0"), std::string::npos) << health;
}

}  // namespace
}  // namespace velmora::test
