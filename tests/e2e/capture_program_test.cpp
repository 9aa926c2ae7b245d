// Capture programs of the sender's own OS end to end: a stand-in given with --capture-command
// or as the helper, and the real helper where it cannot record.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "support/net_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t BLOCK = 7680;

std::string numbered_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 29 + i / 251) & 0xff);
    }
    return bytes;
}

// Polls /health until it holds `wanted`; the last answer stays in `last` for the report.
bool wait_for_health(std::uint16_t port, const std::string& wanted, std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        last = http_request(port, "GET", "/health").body;
        if (last.find(wanted) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Whether a live process has `text` in its command line (Wine shows a Windows program's own
// command line there too).
bool process_with_argument_running(const std::string& text) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string command{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (command.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string json_escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string fake_capture() { return path_for_programs(build_program("velmora_fake_capture")); }

TEST(CaptureProgram, StreamsItsOutputShowsItsLineAndReportsItsExit) {
    TempDir dir("e2e-capture");
    const auto data = dir.path() / "audio.raw";
    const auto start = dir.path() / "start";
    const auto end = dir.path() / "end";
    const std::string input = numbered_bytes(BLOCK * 3 + 77);
    std::ofstream(data, std::ios::binary) << input;
    const std::string command =
        fake_capture() + " " + path_for_programs(data) + " " + path_for_programs(start) + " " + path_for_programs(end);
    SenderProcess sender({"--no-gui", "--port", "0", "--capture-command", command});
    const ReadyLines& ready = sender.wait_ready();
    std::string last;
    EXPECT_TRUE(wait_for_health(ready.port, "fake capture running", last)) << last;
    WsClient client(ready.port, "/ws?token=" + ready.token);
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(client.read_frame().has_value());  // the format message: from now on every chunk arrives

    std::ofstream(start) << "";
    std::string audio;
    for (int i = 0; i < 3; ++i) {
        const auto frame = client.read_frame();
        ASSERT_TRUE(frame.has_value());
        audio += frame->payload;
    }
    EXPECT_TRUE(audio == input.substr(0, BLOCK * 3));

    std::ofstream(end) << "";
    EXPECT_TRUE(wait_for_health(ready.port, "capture process exited: exit code: 3", last)) << last;
    EXPECT_NE(last.find("\"audio_source_running\":false"), std::string::npos) << last;
}

TEST(CaptureProgram, EndsWithTheSender) {
    TempDir dir("e2e-capture");
    const auto data = dir.path() / "audio.raw";
    const auto never = dir.path() / "never";
    std::ofstream(data, std::ios::binary) << numbered_bytes(BLOCK);
    const std::string command = fake_capture() + " " + path_for_programs(data) + " " + path_for_programs(never) + " " +
                                path_for_programs(never);
    {
        SenderProcess sender({"--no-gui", "--port", "0", "--capture-command", command});
        const ReadyLines& ready = sender.wait_ready();
        std::string last;
        ASSERT_TRUE(wait_for_health(ready.port, "fake capture running", last)) << last;
    }  // the sender is killed here
    // The stand-in waits for a file that never comes: nothing but the sender's end stops it.
    const std::string unique = dir.path().filename().string();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (process_with_argument_running(unique) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(process_with_argument_running(unique));
}

TEST(CaptureProgram, TheHelperVariableNamesTheProgramToRun) {
    // Without arguments the stand-in explains itself and ends with status 2.
    SenderProcess sender({"--no-gui", "--port", "0"}, {"VELMORA_CAPTURE_HELPER=" + fake_capture()});
    const ReadyLines& ready = sender.wait_ready();
    std::string last;
    EXPECT_TRUE(wait_for_health(ready.port, "capture process exited: exit code: 2", last)) << last;
    EXPECT_NE(last.find("\"audio_source\":\"" + json_escaped(fake_capture()) + "\""), std::string::npos) << last;
}

// A command in a folder with a Korean name: the arguments reach the sender whole on every
// system (Windows' C runtime would hand them over in a code page without Hangul).
TEST(CaptureProgram, ACommandInAKoreanFolderStarts) {
    TempDir dir("e2e-capture");
    const auto folder = dir.path() / std::filesystem::path(u8"소리");
    std::filesystem::create_directory(folder);
    const auto program = build_program("velmora_fake_capture");
    const auto copy = folder / program.filename();
    std::filesystem::copy_file(program, copy);
    const std::string command = path_for_programs(copy);

    // Without arguments the stand-in explains itself and ends with status 2.
    SenderProcess sender({"--no-gui", "--port", "0", "--capture-command", command});
    const ReadyLines& ready = sender.wait_ready();
    std::string last;
    EXPECT_TRUE(wait_for_health(ready.port, "capture process exited: exit code: 2", last)) << last;
    EXPECT_NE(last.find("\"audio_source\":\"" + json_escaped(command) + "\""), std::string::npos) << last;
}

// The sender and its helper in a folder with a Korean name, as a user's own folders often are:
// the sender finds the helper beside itself and starts it (a stand-in under the helper's name).
TEST(CaptureProgram, TheHelperBesideASenderInAKoreanFolderStarts) {
    TempDir dir("e2e-helper");
    const auto folder = dir.path() / std::filesystem::path(u8"벨모라 프로그램");
    std::filesystem::create_directory(folder);
    const auto sender_program = build_program("velmora-sender");
    const auto sender_copy = folder / sender_program.filename();
    std::filesystem::copy_file(sender_program, sender_copy);
    const auto helper = folder / (testing_windows_programs() ? "velmora-windows-capture.exe" : "velmora-linux-capture");
    std::filesystem::copy_file(build_program("velmora_fake_capture"), helper);

    // Without arguments the stand-in explains itself and ends with status 2.
    SenderProcess sender(sender_copy, {"--no-gui", "--port", "0"});
    const ReadyLines& ready = sender.wait_ready();
    std::string last;
    EXPECT_TRUE(wait_for_health(ready.port, "capture process exited: exit code: 2", last)) << last;
    EXPECT_NE(last.find("\"audio_source\":\"" + json_escaped(path_for_programs(helper)) + "\""), std::string::npos)
        << last;
}

// A status file in a folder with a Korean name, given with --status-file: its text shows.
TEST(StatusFile, AFileInAKoreanFolderShowsItsText) {
    TempDir dir("e2e-status");
    const auto folder = dir.path() / std::filesystem::path(u8"캡처 상태");
    std::filesystem::create_directory(folder);
    const auto file = folder / std::filesystem::path(u8"상태.txt");
    const std::string text = "ok: \xEB\x85\xB9\xEC\x9D\x8C \xEC\xA4\x91";  // "ok: 녹음 중"
    std::ofstream(file, std::ios::binary) << text << "\n";

    SenderProcess sender({"--no-gui", "--port", "0", "--input", "mock", "--status-file", path_for_programs(file)});
    const ReadyLines& ready = sender.wait_ready();
    std::string last;
    EXPECT_TRUE(wait_for_health(ready.port, "\"last_audio_error\":\"" + text + "\"", last)) << last;
}

// Wine offers no loopback recording of a playback device, which makes the real helper's
// start-up fail the way a PC without a playback device does: it reports the failed step and
// ends with status 1, and the sender shows that end.
TEST(CaptureProgram, TheWindowsHelperThatCannotRecordReportsWhy) {
    if (!testing_windows_programs()) {
        GTEST_SKIP() << "the Windows helper runs only with the Windows programs";
    }
    ChildProcess helper(build_program("velmora-windows-capture"), {});
    EXPECT_EQ(helper.read_stdout_to_end(30s), "");
    EXPECT_EQ(helper.wait_exit(30s), 1);
    const std::string report = helper.stderr_text();
    // Wine may put lines of its own (its sound drivers) in front of the report.
    EXPECT_NE(report.find("Error: failed to "), std::string::npos) << report;
    EXPECT_NE(report.find("Windows returned an error: "), std::string::npos) << report;
    EXPECT_EQ(report.find("velmora-windows-capture started"), std::string::npos) << report;

    SenderProcess sender({"--no-gui", "--port", "0"});  // auto: the helper next to the sender
    const ReadyLines& ready = sender.wait_ready();
    std::string last;
    EXPECT_TRUE(wait_for_health(ready.port, "capture process exited: exit code: 1", last)) << last;
    EXPECT_NE(last.find("velmora-windows-capture.exe\""), std::string::npos) << last;
}

// With no helper variable and no helper beside it, the default mode has nothing to start: the
// sender ends at start-up and says how the helper is built. A Linux build tree's sender would
// still find the helper in that tree; the Windows programs are built without that place, as
// they are shipped.
TEST(CaptureProgram, WithoutAHelperStartUpEndsSayingHowToBuildIt) {
    if (!testing_windows_programs()) {
        GTEST_SKIP() << "a Linux build tree's sender always finds the helper it built";
    }
    TempDir dir("e2e-alone");
    const auto program = build_program("velmora-sender");
    const auto alone = dir.path() / program.filename();
    std::filesystem::copy_file(program, alone);

    ChildProcess sender(alone, {"--no-gui", "--port", "0"});
    EXPECT_EQ(sender.read_stdout_to_end(30s), "");
    EXPECT_EQ(sender.wait_exit(30s), 1);
    EXPECT_EQ(sender.stderr_text(),
              "Error: the Windows capture helper (velmora-windows-capture.exe) is not built; build it by running "
              "`cmake --build --preset windows --target velmora-windows-capture` in the repository root\n");
}

}  // namespace
}  // namespace velmora::test
