// The installed package end to end: scripts/check-deb.sh installs the .deb and names the
// installed programs here. The sender, started in the default mode, has to run the installed
// helper and stream what the machine plays; the listener has to receive the installed sender's
// stream.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "e2e/support/sine_and_sender.hpp"
#include "e2e/support/wav_file.hpp"
#include "support/linux/audio_server.hpp"
#include "support/net_client.hpp"
#include "support/temp_dir.hpp"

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

// The sender's mock source: a quiet 440 Hz tone.
constexpr float MOCK_TONE_PEAK = 0.12f;

TEST(InstalledPackage, ListenerFromPathWritesTheInstalledSendersToneToAWav) {
    const std::string sender_program = variable("VELMORA_INSTALLED_SENDER");
    const std::string listener_program = variable("VELMORA_INSTALLED_LISTENER");
    if (sender_program.empty() || listener_program.empty()) {
        GTEST_SKIP() << "scripts/check-deb.sh runs this with the installed package";
    }
    SenderProcess sender(sender_program, {"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();

    TempDir dir("installed-listen");
    const auto wav_path = dir.path() / "tone.wav";
    // A deep buffer keeps a busy machine's scheduling stalls out of the second that is judged.
    ChildProcess listener(listener_program,
                          {"http://127.0.0.1:" + std::to_string(ready.port) + "/?token=" + ready.token, "--output",
                           "wav:" + wav_path.string(), "--seconds", "3", "--delay", "200"});
    ASSERT_EQ(listener.wait_exit(20s), 0) << listener.stderr_text();

    const WavContents wav = read_wav(wav_path);
    EXPECT_EQ(wav.data_size + 58, wav.file_size);
    ASSERT_GE(wav.samples.size(), 2u * 48000u * 2u) << "the WAV holds less than two seconds";
    expect_played_sine(tail(wav.samples, 1.0), MOCK_TONE_PEAK);
}

}  // namespace
}  // namespace velmora::test
