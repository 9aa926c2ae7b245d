// velmora-listen end to end: what the PC plays comes out of the listener, into a WAV file or
// through the default output device, and its refusals and endings are the documented ones.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/capture_pulse_tools.hpp"
#include "e2e/support/sender_process.hpp"
#include "support/temp_dir.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// The second null sink of scripts/test-services.sh: where the device test moves the listener's
// playback, recorded through its monitor.
constexpr const char* LISTEN_SINK = "velmora_listen_test";
// The sound checks judge the chain, not its delay: a deep buffer keeps a busy test machine's
// scheduling stalls from punching silence into the second that is measured.
constexpr const char* LOADED_MACHINE_DELAY_MS = "200";

// Moves the playback stream of the program called `application` to `sink` once it shows up:
// the listener plays on the default device as it would on a desktop, and the test takes its
// stream over to the sink it records.
bool move_playback_to(const std::string& application, const std::string& sink) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        PipedProgram list({"pactl", "list", "sink-inputs"});
        const auto bytes = list.read_exactly(list.stdout_fd(), 1 << 20, 5s);
        list.wait_exit(5s);
        const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const auto name = text.find("application.name = \"" + application + "\"");
        const auto block = name == std::string::npos ? std::string::npos : text.rfind("Sink Input #", name);
        if (block != std::string::npos) {
            const std::string index = std::to_string(std::stoul(text.substr(block + 12)));
            PipedProgram move({"pactl", "move-sink-input", index, sink}, {}, false);
            return move.wait_exit(5s) == 0;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string stream_url(const ReadyLines& ready, const std::string& token) {
    return "http://127.0.0.1:" + std::to_string(ready.port) + "/?token=" + token;
}

struct WavContents {
    std::uint32_t riff_size = 0;
    std::uint32_t data_size = 0;
    std::size_t file_size = 0;
    std::vector<float> samples;
};

WavContents read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    WavContents wav;
    wav.file_size = bytes.size();
    if (bytes.size() < 58) {
        return wav;
    }
    std::memcpy(&wav.riff_size, bytes.data() + 4, 4);
    std::memcpy(&wav.data_size, bytes.data() + 54, 4);
    wav.samples.resize((bytes.size() - 58) / sizeof(float));
    std::memcpy(wav.samples.data(), bytes.data() + 58, wav.samples.size() * sizeof(float));
    return wav;
}

// The last `seconds` of interleaved stereo.
std::vector<float> tail(const std::vector<float>& samples, double seconds) {
    const auto count = static_cast<std::size_t>(seconds * 48000) * 2;
    return {samples.end() - static_cast<std::ptrdiff_t>(std::min(count, samples.size())), samples.end()};
}

void expect_sine(const std::vector<float>& samples, float peak) {
    for (std::size_t channel : {0u, 1u}) {
        const auto tone = measure_tone(samples, channel, 48000);
        EXPECT_NEAR(tone.peak, peak, 0.02f) << "channel " << channel;
        EXPECT_NEAR(tone.frequency, 440.0, 5.0) << "channel " << channel;
    }
}

TEST(Listener, TheWavFileHoldsWhatThePcPlays) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    TestSinkLock sink;
    SinePlayer player(440, 0.5f);
    ASSERT_TRUE(player.started());
    SenderProcess sender({"--no-gui", "--port", "0"});
    const auto& ready = sender.wait_ready();

    TempDir dir("listen");
    const auto wav_path = dir.path() / "pc.wav";
    ChildProcess listener(build_program("velmora-listen"),
                          {stream_url(ready, ready.token), "--output", "wav:" + wav_path.string(), "--seconds", "4",
                           "--delay", std::string(LOADED_MACHINE_DELAY_MS)});
    EXPECT_EQ(listener.read_stdout_line(10s), "Receiving pcm_f32le, 48000 Hz, 2 channels from 127.0.0.1:" +
                                                  std::to_string(ready.port));
    ASSERT_EQ(listener.wait_exit(20s), 0) << listener.stderr_text();

    const WavContents wav = read_wav(wav_path);
    EXPECT_EQ(wav.riff_size + 8, wav.file_size);
    EXPECT_EQ(wav.data_size + 58, wav.file_size);
    // Four seconds of output at the output's own pace, give or take a scheduling slip.
    EXPECT_NEAR(static_cast<double>(wav.samples.size()) / 2 / 48000, 4.0, 0.2);
    // The monitor first hands over what the sink played before; judge the last second.
    expect_sine(tail(wav.samples, 1.0), 0.5f);
}

TEST(Listener, TheDefaultOutputDevicePlaysWhatThePcPlays) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    TestSinkLock sink;
    SinePlayer player(440, 0.5f);
    ASSERT_TRUE(player.started());
    SenderProcess sender({"--no-gui", "--port", "0"});
    const auto& ready = sender.wait_ready();

    ChildProcess listener(build_program("velmora-listen"),
                          {stream_url(ready, ready.token), "--seconds", "20", "--delay", LOADED_MACHINE_DELAY_MS});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    ASSERT_TRUE(move_playback_to("velmora-listen", LISTEN_SINK));
    PipedProgram recorder({"parec", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                           std::string("--device=") + LISTEN_SINK + ".monitor"});
    ASSERT_TRUE(recorder.started());
    recorder.read_stdout(2 * 48000 * 8, 10s);  // let the chain settle
    const auto recorded = as_floats(recorder.read_stdout(48000 * 8, 10s));
    ASSERT_EQ(recorded.size(), 48000u * 2);
    expect_sine(recorded, 0.5f);

    listener.send_signal(SIGINT);
    EXPECT_EQ(listener.wait_exit(10s), 0) << listener.stderr_text();
}

TEST(Listener, CtrlCEndsWithStatusZeroAndACompleteWav) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    TempDir dir("listen");
    const auto wav_path = dir.path() / "cut.wav";
    ChildProcess listener(build_program("velmora-listen"),
                          {stream_url(ready, ready.token), "--output", "wav:" + wav_path.string()});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    std::this_thread::sleep_for(500ms);
    listener.send_signal(SIGINT);
    ASSERT_EQ(listener.wait_exit(10s), 0) << listener.stderr_text();
    const WavContents wav = read_wav(wav_path);
    EXPECT_GT(wav.samples.size(), 0u);
    EXPECT_EQ(wav.riff_size + 8, wav.file_size);
    EXPECT_EQ(wav.data_size + 58, wav.file_size);
}

TEST(Listener, RefusalsEndWithStatusOneAndTheirCause) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    const struct {
        std::vector<std::string> args;
        const char* report;
    } cases[] = {
        {{stream_url(ready, ready.token + "x"), "--output", "null"}, "Error: the sender refused the token\n"},
        {{"http://127.0.0.1:1/?token=a", "--output", "null"},
         "Error: cannot connect to the sender at 127.0.0.1:1\n\nCaused by:\n    Connection refused (os error 111)\n"},
        {{"velmora://connect?host=127.0.0.1&port=1&token=a&codec=opus", "--output", "null"},
         "Error: the sender announces another format: codec=opus\n\nCaused by:\n"
         "    velmora-listen plays pcm_f32le, 48000 Hz, 2 channels\n"},
        {{"--delay", "5", "u"}, "Error: invalid --delay value: 5\n\nCaused by:\n    expected a whole number from 20 to 500\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        ChildProcess listener(build_program("velmora-listen"), c.args);
        ASSERT_EQ(listener.wait_exit(10s), 1);
        EXPECT_EQ(listener.stderr_text(), c.report);
    }
}

TEST(Listener, HelpIsTheUsageText) {
    ChildProcess listener(build_program("velmora-listen"), {"--help"});
    const std::string text = listener.read_stdout_to_end(10s);
    EXPECT_EQ(listener.wait_exit(10s), 0);
    EXPECT_TRUE(text.starts_with("PC Velmora Listener\n\nUsage:\n")) << text;
    EXPECT_NE(text.find("--output device|wav:PATH|null"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::test
