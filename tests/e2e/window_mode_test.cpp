// The real velmora-sender in its default window mode: the main window after a good start, the
// error window after a failed one, and what closing each of them ends.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/support/capture_child.hpp"
#include "e2e/support/sender_process.hpp"
#include "gui_harness.hpp"
#include "support/net_client.hpp"
#include "test_paths.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr auto WINDOW_WAIT = 20s;
constexpr Rgb CLOSE_BUTTON{36, 72, 114};  // the error window's button over its background

std::string capture_fixture(const std::string& name) { return std::string(VELMORA_FIXTURES_DIR) + "/capture/" + name; }

// A listening socket on every address and a port the system picks, so nothing else can bind it.
class BusyPort {
public:
    BusyPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~BusyPort() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::string port_in_use_message(std::uint16_t port, const std::string& details) {
    return "PC Velmora Sender가 이미 실행 중이거나 포트 " + std::to_string(port) +
           "가 사용 중입니다.\n\n작업 관리자에서 기존 PC Velmora Sender를 종료한 뒤 다시 실행하세요.\n\nDetails: " +
           details;
}

std::string general_message(const std::string& details) {
    return "PC Velmora Sender를 시작하지 못했습니다.\n\nDetails: " + details;
}

// The system's words for a bind to a port that another listener holds. On Linux they are
// known; Wine's message table words them its own way, so for the Windows programs they are
// taken from the same sender's console report, whose form and number are checked here.
std::string busy_port_cause(std::uint16_t port) {
    if (!testing_windows_programs()) {
        return "Address already in use (os error 98)";
    }
    ChildProcess console(build_program("velmora-sender"),
                         {"--no-gui", "--input", "mock", "--port", std::to_string(port)});
    console.read_stdout_to_end(WINDOW_WAIT);
    console.wait_exit(WINDOW_WAIT);
    const std::string report = console.stderr_text();
    const std::regex form("Error: failed to bind 0\\.0\\.0\\.0:" + std::to_string(port) + "\n\nCaused by:\n    (" +
                          address_in_use_cause() + ")\n");
    std::smatch match;
    if (!std::regex_match(report, match, form)) {
        ADD_FAILURE() << "unexpected bind report: " << report;
        return report;
    }
    return match[1].str();
}

class WindowModeTest : public WindowTestBase {
protected:
    // The window's picture once it has settled: its button is drawn and two pictures in a row
    // match (glyphs that appear for the first time may take a frame to reach the atlas).
    std::optional<Screenshot> settled_picture(const WindowInfo& window, const std::string& name) {
        std::optional<Screenshot> previous;
        const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
        do {
            std::this_thread::sleep_for(300ms);
            auto shot = capture_window(window.id, dir_.path() / (name + ".png"));
            if (!shot || !shot->centre_of(CLOSE_BUTTON, 3)) {
                continue;
            }
            if (previous && previous->pixels_differing_from(*shot) == 0) {
                return shot;
            }
            previous = std::move(shot);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // The error window as it looks showing `message`, drawn by the window demo.
    std::optional<Screenshot> reference_picture(const std::string& message) {
        ChildProcess demo(build_program("velmora_gui_demo"), {"error", message});
        const auto window = wait_for_window(demo.pid(), WINDOW_WAIT);
        EXPECT_TRUE(window) << demo.stderr_text();
        if (!window) {
            return std::nullopt;
        }
        auto shot = settled_picture(*window, "reference");
        run_shell("wmctrl -i -c " + shell_quote(window->id));
        EXPECT_EQ(demo.wait_exit(WINDOW_WAIT), 0) << demo.stderr_text();
        return shot;
    }
};

// The main window of a good start: its title and size, and its QR code holds the pairing URL
// that the sender printed; closing it ends the sender with success.
TEST_F(WindowModeTest, MainWindowShowsThePrintedPairingUrlAndClosesWithSuccess) {
    SenderProcess sender({"--port", "0", "--input", "mock"});
    const ReadyLines& ready = sender.wait_ready();
    const auto window = wait_for_window(sender.pid(), WINDOW_WAIT);
    ASSERT_TRUE(window) << sender.stderr_text();
    EXPECT_EQ(window->title, "PC Velmora Sender");
    EXPECT_EQ(window->width, 460);
    EXPECT_EQ(window->height, 740);

    std::optional<std::string> decoded;
    const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
    while (decoded != ready.payload && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        if (const auto shot = capture_window(window->id, dir_.path() / "main.png")) {
            decoded = decode_qr(shot->png);
        }
    }
    EXPECT_EQ(decoded, ready.payload) << "pictures in " << dir_.path();

    run_shell("wmctrl -i -c " + shell_quote(window->id));
    EXPECT_EQ(sender.wait_exit(WINDOW_WAIT), 0) << sender.stderr_text();
}

TEST_F(WindowModeTest, ClosingTheMainWindowClosesConnectionsEndsCaptureAndExitsWithSuccess) {
    AdoptOrphans adopt;
    SenderProcess sender({"--port", "0", "--capture-command", capture_fixture("report_then_wait.sh")});
    const ReadyLines& ready = sender.wait_ready();
    const pid_t capture = reported_capture_pid(ready.port, WINDOW_WAIT);
    ASSERT_GT(capture, 0) << sender.stderr_text();
    ASSERT_EQ(::kill(capture, 0), 0);

    WsClient client(ready.port, "/ws?token=" + ready.token);
    ASSERT_EQ(client.handshake_reply().status, 101u) << client.handshake_reply().body;
    const auto format = client.read_frame();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->opcode, 1);

    const auto window = wait_for_window(sender.pid(), WINDOW_WAIT);
    ASSERT_TRUE(window) << sender.stderr_text();
    EXPECT_EQ(window->title, "PC Velmora Sender");
    // Still serving while the window is up.
    EXPECT_EQ(http_request(ready.port, "GET", "/health").status, 200u);

    run_shell("wmctrl -i -c " + shell_quote(window->id));
    EXPECT_EQ(sender.wait_exit(WINDOW_WAIT), 0) << sender.stderr_text();

    // The connection ends: a close frame at most, then the end of the stream.
    bool ended = false;
    try {
        for (int frames = 0; frames < 4 && !ended; ++frames) {
            const auto frame = client.read_frame(WINDOW_WAIT);
            ended = !frame.has_value();
            if (frame) {
                EXPECT_EQ(frame->opcode, 8) << "only a close frame may follow the window's closing";
            }
        }
    } catch (const TimeoutError&) {
    }
    EXPECT_TRUE(ended) << "the WebSocket connection stayed open after the sender exited";

    EXPECT_TRUE(ends_within(capture, 20s)) << "the capture process outlived the window";
    if (::kill(capture, 0) == 0) {
        ::kill(capture, SIGKILL);  // do not leave it behind when the check failed
    }
}

TEST_F(WindowModeTest, ATerminationSignalClosesTheWindowEndsTheCaptureGroupAndTheSenderBySignal) {
    AdoptOrphans adopt;
    SenderProcess sender({"--port", "0", "--capture-command", capture_fixture("start_grandchild_then_wait.sh")});
    const ReadyLines& ready = sender.wait_ready();
    const pid_t capture = reported_capture_pid(ready.port, WINDOW_WAIT);
    ASSERT_GT(capture, 0) << sender.stderr_text();
    const std::string health = http_request(ready.port, "GET", "/health").body;
    const auto child_at = health.find(": child ");
    ASSERT_NE(child_at, std::string::npos) << health;
    const auto grandchild = static_cast<pid_t>(std::stol(health.substr(child_at + 8)));
    ASSERT_TRUE(wait_for_window(sender.pid(), WINDOW_WAIT)) << sender.stderr_text();

    sender.send_signal(SIGTERM);
    EXPECT_EQ(sender.wait_exit(WINDOW_WAIT), 128 + SIGTERM) << sender.stderr_text();
    EXPECT_TRUE(ends_within(capture, 20s));
    EXPECT_TRUE(ends_within(grandchild, 20s)) << "the capture process's own child outlived the sender";
    for (const pid_t left : {capture, grandchild}) {
        if (::kill(left, 0) == 0) {
            ::kill(left, SIGKILL);  // do not leave it behind when the check failed
        }
    }
}

// Whether any live process but `except` has `marker` in its command line.
bool marked_process_running(const std::string& marker, pid_t except) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        if (entry.path().filename() == std::to_string(except)) {
            continue;
        }
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string command{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (command.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A second instance fails to bind after its capture program has started; that program and
// what it started must be gone while the error window is up, and a termination signal (a
// logout, say) must still end the sender in order, by that signal.
TEST_F(WindowModeTest, ASecondInstanceEndsItsCaptureGroupBeforeItsErrorWindowAndEndsByASignal) {
    AdoptOrphans adopt;
    const BusyPort busy;
    ASSERT_NE(busy.port(), 0);
    const std::string marker = (dir_.path() / "capture-group-marker").string();
    ChildProcess sender(build_program("velmora-sender"),
                        {"--port", std::to_string(busy.port()), "--capture-command",
                         capture_fixture("start_marked_grandchild_then_wait.sh") + " " + marker});
    const auto window = wait_for_window(sender.pid(), WINDOW_WAIT);
    ASSERT_TRUE(window) << sender.stderr_text();

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The sender's own command line holds the marker too.
    while (marked_process_running(marker, sender.pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(marked_process_running(marker, sender.pid())) << "the capture group runs on behind the error window";

    sender.send_signal(SIGTERM);
    EXPECT_EQ(sender.wait_exit(WINDOW_WAIT), 128 + SIGTERM) << sender.stderr_text();
    run_shell("pkill -KILL -f " + shell_quote(marker) + " || true");  // nothing left behind if a check failed
}

struct StartFailureCase {
    const char* name;
    // Arguments with "{port}" standing for the busy port.
    std::vector<std::string> args;
    // The message with "{port}" standing for the busy port.
    std::string (*message)(std::uint16_t busy_port);
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class StartFailureWindowTest : public WindowModeTest, public ::testing::WithParamInterface<StartFailureCase> {};

// The sender's error window must look exactly like the same window showing the expected
// message: that checks the Korean text, the port and the details line, not just a window.
TEST_P(StartFailureWindowTest, ShowsTheMessageNoReadyLinesAndExitsWithSuccessOnClose) {
    const auto& c = GetParam();
    const BusyPort busy;
    ASSERT_NE(busy.port(), 0);
    std::vector<std::string> args;
    for (std::string arg : c.args) {
        if (arg == "{port}") {
            arg = std::to_string(busy.port());
        }
        args.push_back(arg);
    }

    ChildProcess sender(build_program("velmora-sender"), args);
    const auto window = wait_for_window(sender.pid(), WINDOW_WAIT);
    ASSERT_TRUE(window) << sender.stderr_text();
    EXPECT_EQ(window->title, "PC Velmora Sender");
    const auto shot = settled_picture(*window, "sender");
    run_shell("wmctrl -i -c " + shell_quote(window->id));
    EXPECT_EQ(sender.wait_exit(WINDOW_WAIT), 0) << sender.stderr_text();
    EXPECT_EQ(sender.read_stdout_to_end(WINDOW_WAIT), "");
    EXPECT_EQ(sender.stderr_text(), "");
    ASSERT_TRUE(shot) << "the error window was never drawn";

    const auto reference = reference_picture(c.message(busy.port()));
    ASSERT_TRUE(reference);
    EXPECT_LT(shot->pixels_differing_from(*reference), 20)
        << "the error window does not show the expected message; pictures in " << dir_.path();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureWindowTest,
    ::testing::Values(
        StartFailureCase{"BusyPort",
                         {"--port", "{port}", "--input", "mock"},
                         [](std::uint16_t port) {
                             return port_in_use_message(
                                 port, "failed to bind 0.0.0.0:" + std::to_string(port) + ": " + busy_port_cause(port));
                         }},
        StartFailureCase{"MissingCaptureProgram",
                         {"--port", "0", "--capture-command", "/nonexistent/program"},
                         [](std::uint16_t) {
                             return general_message(
                                 "failed to spawn capture command: /nonexistent/program: No such file or directory "
                                 "(os error 2)");
                         }},
        // Windows' number for an address in use marks a port problem wherever it appears; the
        // message then names the configured port.
        StartFailureCase{"LineWithWindowsAddressInUseNumber",
                         {"--port", "0", "--capture-command", "/nonexistent/10048"},
                         [](std::uint16_t) {
                             return port_in_use_message(
                                 0,
                                 "failed to spawn capture command: /nonexistent/10048: No such file or directory "
                                 "(os error 2)");
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
