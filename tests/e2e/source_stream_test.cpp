// The sender's raw PCM sources end to end: what a writer puts on standard input or a capture
// command's standard output reaches a WebSocket receiver byte for byte.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/support/fifo_writer.hpp"
#include "e2e/support/sender_process.hpp"
#include "support/net_client.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Size in bytes of one audio chunk; receive_audio requires every binary frame to be exactly this
// long.
constexpr std::size_t BLOCK = 7680;

// Byte i is (i*131 + (i/BLOCK)*17 + 5) mod 256. Since 7680 is a multiple of 256, the block term
// alone separates equal offsets, e.g. byte 0 is 5 and byte 7680 is 22.
std::string pattern_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / BLOCK * 17 + 5) & 0xff);
    }
    return bytes;
}

using velmora::test::TempDir;

std::string fixture(const std::string& name) { return std::string(VELMORA_FIXTURES_DIR) + "/capture/" + name; }

std::string health(std::uint16_t port) { return http_request(port, "GET", "/health").body; }

// Polls /health every 20 ms for up to 20 s; last holds the final body either way, for the failure
// message.
bool wait_for_health(std::uint16_t port, const std::string& wanted, std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        last = health(port);
        if (last.find(wanted) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Once the format message has come, every chunk from now on reaches the receiver.
void expect_format_message(WsClient& client) {
    ASSERT_TRUE(client.open());
    const auto format = client.read_frame();
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->opcode, 1);
}

// Stops at the first frame that cannot be read, so the result can be shorter than blocks*BLOCK and
// the caller's comparison then fails.
std::string receive_audio(WsClient& client, std::size_t blocks) {
    std::string audio;
    for (std::size_t i = 0; i < blocks; ++i) {
        const auto frame = client.read_frame();
        if (!frame) {
            break;
        }
        EXPECT_EQ(frame->opcode, 2);
        EXPECT_EQ(frame->payload.size(), BLOCK);
        audio += frame->payload;
    }
    return audio;
}

// The sender started through a shell that only sets up its standard input and then
// becomes the sender (same pid), so the test's handle kills and reaps the sender itself.
class ShelledSender : public ChildProcess {
public:
    // sh receives "-c", the built command, then the program and its arguments as $0, $1 and so on.
    ShelledSender(const std::string& redirection, const std::vector<std::string>& args)
        : ChildProcess("/bin/sh", shell_arguments(redirection, args)) {}

    // Reads exactly three lines: the port is the text after the last ':' of the second line, the
    // payload follows "Payload: " on the third, and the token is the payload's token parameter, or
    // empty if it has none. If the sender ends early, this records a failure and returns what it
    // has.
    ReadyLines wait_ready() {
        ReadyLines ready;
        for (int i = 0; i < 3; ++i) {
            auto line = read_stdout_line(20'000ms);
            if (!line) {
                ADD_FAILURE() << "sender ended before it was ready; stderr: " << stderr_text();
                return ready;
            }
            ready.lines.push_back(*line);
        }
        const std::string& service = ready.lines[1];
        ready.port = static_cast<std::uint16_t>(std::stoi(service.substr(service.rfind(':') + 1)));
        ready.payload = ready.lines[2].substr(std::string("Payload: ").size());
        ready.token = url_parameter(ready.payload, "token").value_or("");
        return ready;
    }

private:
    // For program words [sender, --no-gui] and "<&-", the command is exec "$0" "${1}" <&-. Quoting
    // each parameter keeps arguments with spaces whole, and the braces make ${10} and above work;
    // exec keeps the shell's pid for the sender.
    static std::vector<std::string> shell_arguments(const std::string& redirection,
                                                    const std::vector<std::string>& args) {
        std::vector<std::string> program = program_command(build_program("velmora-sender"));
        program.insert(program.end(), args.begin(), args.end());
        std::string command = "exec \"$0\"";
        for (std::size_t i = 1; i < program.size(); ++i) {
            command += " \"${" + std::to_string(i) + "}\"";
        }
        command += " " + redirection;
        std::vector<std::string> shell_args{"-c", command};
        shell_args.insert(shell_args.end(), program.begin(), program.end());
        return shell_args;
    }
};

TEST(StdinSource, StreamsStandardInputUnchangedToAReceiver) {
    TempDir dir;
    const auto fifo = dir.path() / "input";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The fifo path is single-quoted inside the shell redirection.
    ShelledSender sender("< '" + fifo.string() + "'", {"--no-gui", "--input", "stdin", "--port", "0"});
    // The shell's redirection opens the fifo for reading, which blocks until a writer opens it, so
    // the writer is opened before waiting for the ready lines.
    const int writer = open_fifo_writer(fifo);
    ASSERT_GE(writer, 0);
    const ReadyLines ready = sender.wait_ready();
    ASSERT_NE(ready.port, 0);
    WsClient client(ready.port, "/ws?token=" + ready.token);
    expect_format_message(client);

    // Five blocks and a partial one, written in uneven pieces.
    const std::string input = pattern_bytes(BLOCK * 5 + 1234);
    // 5*7680+1234 = 39634 bytes go out in eight writes, seven of 5000 and one of 4634, none of
    // them lined up with the blocks.
    for (std::size_t at = 0; at < input.size(); at += 5000) {
        const auto piece = input.substr(at, 5000);
        ASSERT_EQ(::write(writer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(writer);

    // Only the five full blocks are expected; the 1234 trailing bytes never make a chunk, and the
    // end of input shows as "early eof".
    EXPECT_TRUE(receive_audio(client, 5) == input.substr(0, BLOCK * 5));
    std::string last;
    EXPECT_TRUE(wait_for_health(ready.port, "\"last_audio_error\":\"stdin stopped: early eof\"", last)) << last;
    // The trailing comma keeps this from also matching a count such as 50.
    EXPECT_NE(last.find("\"audio_frames\":5,"), std::string::npos) << last;
    EXPECT_NE(last.find("\"audio_source_running\":false"), std::string::npos) << last;
}

TEST(StdinSource, StopsAtOnceWithoutStandardInput) {
    // "<&-" starts the sender with descriptor 0 closed and "< /dev/null" gives an input that is at
    // its end at once; both must end the source with no frames.
    for (const std::string redirection : {"<&-", "< /dev/null"}) {
        SCOPED_TRACE(redirection);
        // A closed descriptor 0 is a Unix notion; Wine turns it into a handle of its own
        // rather than the absent handle Windows gives a program started without input.
        if (redirection == "<&-" && testing_windows_programs()) {
            continue;
        }
        ShelledSender sender(redirection, {"--no-gui", "--input", "stdin", "--port", "0"});
        const ReadyLines ready = sender.wait_ready();
        ASSERT_NE(ready.port, 0);
        std::string last;
        EXPECT_TRUE(wait_for_health(ready.port, "\"last_audio_error\":\"stdin stopped: early eof\"", last)) << last;
        EXPECT_NE(last.find("\"audio_frames\":0,"), std::string::npos) << last;
    }
}

TEST(CaptureCommandSource, StreamsTheCommandsOutputAndReportsItsExit) {
    TempDir dir;
    const auto trigger = dir.path() / "go";
    const auto data = dir.path() / "audio.raw";
    const std::string input = pattern_bytes(BLOCK * 4 + 100);
    std::ofstream(data, std::ios::binary) << input;
    // The reported audio_source below joins the parts with single spaces, so the doubled space
    // here must not show in it.
    const std::string command = fixture("wait_then_cat.sh") + "  " + trigger.string() + " " + data.string();
    SenderProcess sender({"--no-gui", "--port", "0", "--capture-command", command});
    const ReadyLines& ready = sender.wait_ready();
    WsClient client(ready.port, "/ws?token=" + ready.token);
    expect_format_message(client);

    // The trigger file is created only after the receiver has its format message, so every chunk
    // the fixture produces reaches it.
    std::ofstream(trigger) << "";
    // 4*7680+100 bytes of data give four full blocks; the last 100 bytes never become a chunk.
    EXPECT_TRUE(receive_audio(client, 4) == input.substr(0, BLOCK * 4));
    std::string last;
    // The expected error joins the end of the command's stdout with its exit code 3, separated by
    // "; ".
    EXPECT_TRUE(wait_for_health(ready.port,
                                "\"last_audio_error\":\"capture stdout stopped: early eof; "
                                "capture process exited: exit code: 3\"",
                                last))
        << last;
    EXPECT_NE(last.find("\"audio_source\":\"" + fixture("wait_then_cat.sh") + " " + trigger.string() + " " +
                        data.string() + "\""),
              std::string::npos)
        << last;
}

}  // namespace
}  // namespace velmora::test
