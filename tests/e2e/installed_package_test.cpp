// The installed package end to end: scripts/check-deb.sh installs the .deb and names the
// installed sender and helper here; the sender, started in the default mode, has to run the
// installed helper and stream what the machine plays.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "e2e/support/sine_and_sender.hpp"
#include "support/linux/audio_server.hpp"
#include "support/net_client.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The programs run by any thread of `pid` (a child is listed under the thread that made it).
std::vector<std::filesystem::path> child_programs(pid_t pid) {
    std::vector<std::filesystem::path> programs;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            const auto exe =
                std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(child) / "exe", error);
            if (!error) {
                programs.push_back(exe);
            }
        }
    }
    return programs;
}

TEST(InstalledPackage, SenderFromPathStreamsThroughTheInstalledHelper) {
    const std::string sender_program = variable("VELMORA_INSTALLED_SENDER");
    const std::string helper_program = variable("VELMORA_INSTALLED_HELPER");
    if (sender_program.empty() || helper_program.empty()) {
        GTEST_SKIP() << "scripts/check-deb.sh runs this with the installed package";
    }
    ASSERT_TRUE(pulse_server_reachable()) << NO_PULSE_SERVER_MESSAGE;
    const SineAndSender chain({"--no-gui", "--input", "auto", "--port", "0"}, 440, 0.5f, 20, sender_program);
    const auto& ready = chain.ready;
    WsClient client(ready.port, "/ws?token=" + ready.token);
    ASSERT_TRUE(client.open());
    ASSERT_EQ(client.read_frame()->opcode, 1);

    // Skip what the monitor held from before, then judge the live tone.
    std::vector<std::byte> bytes;
    for (int chunk = 0; chunk < 150; ++chunk) {
        const auto frame = client.read_frame(10s);
        ASSERT_TRUE(frame && frame->opcode == 2) << chain.sender.stderr_text();
        if (chunk >= 100) {
            const auto* data = reinterpret_cast<const std::byte*>(frame->payload.data());
            bytes.insert(bytes.end(), data, data + frame->payload.size());
        }
    }
    ASSERT_EQ(bytes.size(), 50u * 7680u);
    expect_played_sine(as_floats(bytes));

    EXPECT_EQ(child_programs(chain.sender.pid()), std::vector<std::filesystem::path>{helper_program});
    const auto health = http_request(ready.port, "GET", "/health").body;
    const auto source_start = health.find("\"audio_source\":\"");
    ASSERT_NE(source_start, std::string::npos) << health;
    const auto value_start = source_start + std::string("\"audio_source\":\"").size();
    const std::filesystem::path source(health.substr(value_start, health.find('"', value_start) - value_start));
    EXPECT_EQ(std::filesystem::weakly_canonical(source), std::filesystem::path(helper_program)) << health;
}

}  // namespace
}  // namespace velmora::test
