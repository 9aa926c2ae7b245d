// The default input mode end to end: the sender finds the capture helper next to itself and
// streams what the machine plays into the test sink of the audio server.

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "e2e/support/sine_and_sender.hpp"
#include "support/linux/audio_server.hpp"
#include "support/net_client.hpp"
#include "test_paths.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

std::string helper_path() { return std::filesystem::path(VELMORA_BUILD_DIR) / "velmora-linux-capture"; }

std::vector<std::byte> receive_audio(WsClient& client, std::size_t chunks) {
    std::vector<std::byte> bytes;
    while (chunks-- > 0) {
        const auto frame = client.read_frame(10s);
        if (!frame || frame->opcode != 2) {
            break;
        }
        const auto* data = reinterpret_cast<const std::byte*>(frame->payload.data());
        bytes.insert(bytes.end(), data, data + frame->payload.size());
    }
    return bytes;
}

TEST(DefaultMode, StreamsWhatThePcPlaysThroughTheHelper) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    const SineAndSender chain({"--no-gui", "--port", "0"});
    const auto& ready = chain.ready;
    WsClient client(ready.port, "/ws?token=" + ready.token);
    ASSERT_TRUE(client.open());
    ASSERT_EQ(client.read_frame()->opcode, 1);

    // The monitor first hands over what the sink played before; judge the live part.
    receive_audio(client, 100);
    const auto bytes = receive_audio(client, 50);
    ASSERT_EQ(bytes.size(), 50u * 7680u);
    expect_played_sine(as_floats(bytes));

    const auto health = http_request(ready.port, "GET", "/health").body;
    EXPECT_NE(health.find("\"audio_source\":\"" + helper_path() + "\",\"audio_source_running\":true"),
              std::string::npos)
        << health;
    EXPECT_NE(health.find("\"last_audio_error\":\"velmora-linux-capture started\""), std::string::npos) << health;
}

// An audio server of the test's own, of the kind the other tests run against, so that
// stopping it disturbs no other test. Stopping it ends the process clients talk to
// (pulseaudio, or pipewire-pulse); the rest of a PipeWire stack goes with the object.
class PrivateAudioServer {
public:
    PrivateAudioServer() {
        ChildProcess start(
            "bash", {"-c", "eval \"$('" + script() + "' start " + service_name(test_audio_server()) +
                               ")\" && echo \"${VELMORA_PIPEWIRE_DIR:-$VELMORA_PULSE_DIR} $VELMORA_PULSE_PID\""});
        const std::string text = start.read_stdout_to_end(20s);
        start.wait_exit(20s);
        const auto space = text.find(' ');
        if (space == std::string::npos) {
            return;
        }
        dir_ = text.substr(0, space);
        pid_ = std::stoi(text.substr(space + 1));
    }
    ~PrivateAudioServer() {
        stop();
        if (!dir_.empty()) {
            // The rest of a PipeWire stack (daemon, session manager, bus) has its pids there too.
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
                std::ifstream pid_file(entry.path());
                pid_t pid = -1;
                if (entry.path().extension() == ".pid" && pid_file >> pid && pid > 0) {
                    ::kill(pid, SIGKILL);
                }
            }
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    bool running() const { return pid_ > 0; }
    std::string server() const {
        return "unix:" + dir_ + (test_audio_server() == AudioServer::pipewire ? "/runtime/pulse/native" : "/native");
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            pid_ = -1;
        }
    }

private:
    static std::string script() { return std::string(VELMORA_FIXTURES_DIR) + "/../../scripts/test-services.sh"; }

    std::string dir_;
    pid_t pid_ = -1;
};

TEST(DefaultMode, ReportsTheHelperEndingWhenTheAudioServerGoesAway) {
    PrivateAudioServer audio_server;
    ASSERT_TRUE(audio_server.running());
    SenderProcess sender({"--no-gui", "--port", "0"}, {"PULSE_SERVER=" + audio_server.server()});
    const auto& ready = sender.wait_ready();
    const auto running = [&] { return http_request(ready.port, "GET", "/health").body; };
    // Capture runs once the helper has said so and audio has arrived.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (std::string h = running(); (h.find("velmora-linux-capture started") == std::string::npos ||
                                     h.find("\"audio_frames\":0,") != std::string::npos) &&
                                    std::chrono::steady_clock::now() < deadline;
         h = running()) {
        std::this_thread::sleep_for(20ms);
    }

    audio_server.stop();
    std::string health;
    while (std::chrono::steady_clock::now() < deadline + 20s) {
        health = running();
        if (health.find("capture process exited: ") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(health.find("\"audio_source_running\":false"), std::string::npos) << health;
    // The helper's report lines and the end of its output race to be the last error; the
    // exit text is appended to whichever came last.
    EXPECT_NE(health.find("; capture process exited: exit code: 1\""), std::string::npos) << health;
    // The sender itself goes on serving.
    EXPECT_FALSE(sender.wait_exit(0ms).has_value());
    EXPECT_EQ(http_request(ready.port, "GET", "/").status, 200u);
}

}  // namespace
}  // namespace velmora::test
