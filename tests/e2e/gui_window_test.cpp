// The sender's windows on a real (virtual) display, driven through velmora_gui_demo, which
// opens them with made-up data.

#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "gui_harness.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Upper bound for each wait on a window: for it to map, for it to draw, and for the demo to exit
// after a close.
constexpr auto WINDOW_WAIT = 20s;
// Status text colours, matched by count_blended as blends drawn over BACKGROUND.
constexpr Rgb RUNNING{126, 231, 135};
constexpr Rgb NOT_RUNNING{255, 204, 102};
constexpr Rgb SERVER_STOPPED{255, 129, 130};
constexpr Rgb CLOSE_BUTTON{36, 72, 114};  // the theme's button over the window background
constexpr Rgb BACKGROUND{24, 30, 36};     // the status box's fill
// A pixel must reach at least 0.6 coverage toward a status colour to count, so lighter
// anti-aliased edge pixels are left out.
constexpr double MIN_COVERAGE = 0.6;

// Builds a 32-digit hex token from four random_device draws of eight digits each. Each test then
// expects a different QR payload, and a picture carrying another token never matches.
std::string random_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", random());
        token += part;
    }
    return token;
}

// capture_drawn compares zbarimg's text against this exact string, so the token must survive the
// QR round trip unchanged.
std::string payload_with(const std::string& token) {
    return "velmora://connect?host=127.0.0.1&port=48100&token=" + token +
           "&codec=pcm_f32le&sampleRate=48000&channels=2";
}

class WindowTest : public WindowTestBase {
protected:
    // Each test's pictures go into its own temp directory; reusing a name overwrites the earlier
    // file.
    std::filesystem::path shot_path(const std::string& name) const { return dir_.path() / (name + ".png"); }

    // Waits until the window has been drawn: its picture holds a readable QR code.
    std::optional<Screenshot> capture_drawn(const WindowInfo& window, const std::string& expected_payload) {
        const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
        std::optional<Screenshot> shot;
        do {
            shot = capture_window(window.id, shot_path("main"));
            // Comparing an empty optional with a string gives false, so a failed capture or a
            // failed decode just tries again after 200 ms.
            if (shot && decode_qr(shot->png) == expected_payload) {
                return shot;
            }
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }
};

TEST_F(WindowTest, MainWindowShowsItsPairingCodeAndClosesWithSuccess) {
    const std::string payload = payload_with(random_token());
    ChildProcess demo(build_program("velmora_gui_demo"), {"main", "--payload", payload});
    // The demo's pid identifies its window in wmctrl's listing; if the window never maps, the
    // demo's stderr is shown.
    const auto window = wait_for_window(demo.pid(), WINDOW_WAIT);
    ASSERT_TRUE(window) << demo.stderr_text();
    EXPECT_EQ(window->title, "PC Velmora Sender");
    EXPECT_EQ(window->width, 460);
    EXPECT_EQ(window->height, 740);

    const auto shot = capture_drawn(*window, payload);
    ASSERT_TRUE(shot) << "the window's QR code never decoded to the payload";

    // A close request through the window manager must end the demo with exit status 0.
    run_shell("wmctrl -i -c " + shell_quote(window->id));
    EXPECT_EQ(demo.wait_exit(WINDOW_WAIT), 0) << demo.stderr_text();
}

// One state of the status box: extra demo arguments, optional status-file content, and which of
// the three status colours must appear.
struct StatusCase {
    const char* name;
    std::vector<std::string> args;
    std::string status_file_text;  // written and passed when not empty
    bool running_colour;
    bool not_running_colour;
    bool stopped_colour;
};

// gtest prints a parameter through PrintTo when one is defined, so failure messages show the case
// name instead of raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class StatusColourTest : public WindowTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusColourTest, StatusBoxShowsTheStateInItsColour) {
    const auto& c = GetParam();
    const std::string payload = payload_with(random_token());
    std::vector<std::string> args{"main", "--payload", payload};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (!c.status_file_text.empty()) {
        const auto status_file = dir_.path() / "status.txt";
        // The temporary ofstream closes at the end of this statement, so the text is on disk
        // before the demo starts and reads it.
        std::ofstream(status_file) << c.status_file_text;
        args.insert(args.end(), {"--status-file", status_file.string()});
    }
    ChildProcess demo(build_program("velmora_gui_demo"), args);
    const auto window = wait_for_window(demo.pid(), WINDOW_WAIT);
    ASSERT_TRUE(window) << demo.stderr_text();
    const auto shot = capture_drawn(*window, payload);
    ASSERT_TRUE(shot);

    const long running = shot->count_blended(BACKGROUND, RUNNING, MIN_COVERAGE);
    const long not_running = shot->count_blended(BACKGROUND, NOT_RUNNING, MIN_COVERAGE);
    const long stopped = shot->count_blended(BACKGROUND, SERVER_STOPPED, MIN_COVERAGE);
    // A colour counts as shown above 50 blended pixels. Each state must show exactly its expected
    // colours and none of the others.
    EXPECT_EQ(running > 50, c.running_colour) << running << " running-colour pixels";
    EXPECT_EQ(not_running > 50, c.not_running_colour) << not_running << " not-running-colour pixels";
    EXPECT_EQ(stopped > 50, c.stopped_colour) << stopped << " stopped-service pixels";

    run_shell("wmctrl -i -c " + shell_quote(window->id));
    EXPECT_EQ(demo.wait_exit(WINDOW_WAIT), 0) << demo.stderr_text();
}

// The lambda names each instance after its case, for example
// States/StatusColourTest.StatusBoxShowsTheStateInItsColour/Capturing.
INSTANTIATE_TEST_SUITE_P(
    States, StatusColourTest,
    ::testing::Values(
        StatusCase{"Capturing", {}, "", true, false, false},
        StatusCase{"SourceStopped",
                   {"--stopped", "--audio-error", "capture stdout stopped: exit code: 1"},
                   "",
                   false,
                   true,
                   false},
        // A status file that does not start with "ok:" overrides a running source.
        StatusCase{"StatusFileOverridesRunning", {}, "capture failed: no device", false, true, false},
        // A stopped service hides the capture details, even while audio flows.
        StatusCase{
            "ServerStopped", {"--server-error", "accept: Too many open files (os error 24)"}, "", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The atlas holds only the characters shown so far; a status text that arrives later with new
// Hangul must grow it while the window runs.
class LateStatusTextTest : public WindowTest {
protected:
    // Starts the demo with an "ok:" status, which has no Hangul, and waits for the first full
    // draw. It then rewrites the file with text and waits until the not-running colour passes 50
    // blended pixels. A fixed payload is enough here because each call starts its own demo.
    Screenshot shot_with_late_text(const std::string& text, const std::string& name) {
        const std::string payload = payload_with("late-text");
        const auto status_file = dir_.path() / "status.txt";
        std::ofstream(status_file) << "ok: capturing";
        ChildProcess demo(build_program("velmora_gui_demo"),
                          {"main", "--payload", payload, "--status-file", status_file.string()});
        const auto window = wait_for_window(demo.pid(), WINDOW_WAIT);
        // EXPECT rather than ASSERT, because this helper returns a value. Failures are recorded,
        // and an empty Screenshot with width 0 is returned, which the caller's width check
        // catches.
        EXPECT_TRUE(window) << demo.stderr_text();
        if (!window || !capture_drawn(*window, payload)) {
            ADD_FAILURE() << "the window was never drawn";
            return {};
        }
        // The file is overwritten while the window runs, so the demo has to pick up the change by
        // itself.
        std::ofstream(status_file) << text;
        std::optional<Screenshot> shot;
        const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
        do {
            // Captures every 300 ms until the status colour for the new text appears or the
            // deadline passes.
            std::this_thread::sleep_for(300ms);
            shot = capture_window(window->id, shot_path(name));
        } while ((!shot || shot->count_blended(BACKGROUND, NOT_RUNNING, MIN_COVERAGE) <= 50) &&
                 std::chrono::steady_clock::now() < deadline);
        // Settled: two pictures in a row match, so the picture is not taken between the status
        // line and the text, nor before new glyphs reach the atlas.
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(300ms);
            auto next = capture_window(window->id, shot_path(name));
            // A failed capture on either side never counts as settled. The newer picture is kept
            // either way, so the one returned is the latest.
            const bool settled = shot && next && shot->pixels_differing_from(*next) == 0;
            shot = std::move(next);
            if (settled) {
                break;
            }
        }
        run_shell("wmctrl -i -c " + shell_quote(window->id));
        EXPECT_EQ(demo.wait_exit(WINDOW_WAIT), 0) << demo.stderr_text();
        EXPECT_TRUE(shot);
        // If every capture failed, a default Screenshot with width 0 comes back.
        return shot.value_or(Screenshot{});
    }
};

TEST_F(LateStatusTextTest, NewHangulInTheStatusFileIsDrawn) {
    // The same text in two separate runs measures how much an identical picture varies; a
    // different text must go well beyond that.
    const Screenshot first = shot_with_late_text("캡처 권한이 없습니다", "first");
    const Screenshot again = shot_with_late_text("캡처 권한이 없습니다", "again");
    const Screenshot second = shot_with_late_text("녹음 장치를 찾았어요", "second");
    ASSERT_GT(first.width, 0);
    EXPECT_LT(first.pixels_differing_from(again), 20) << "the same text must draw the same picture";
    EXPECT_GT(first.pixels_differing_from(second), 300) << "different syllables drew alike (tofu?)";
}

class ErrorWindowTest : public WindowTest {
protected:
    // Shows `message`, takes the window's picture once it is drawn, then closes it the way
    // `close` does; the window must end with success.
    Screenshot show_and_close(const std::string& message, const std::string& name, bool with_button) {
        // Each call starts a new demo process, so every picture comes from a freshly drawn window.
        ChildProcess demo(build_program("velmora_gui_demo"), {"error", message});
        const auto window = wait_for_window(demo.pid(), WINDOW_WAIT);
        EXPECT_TRUE(window) << demo.stderr_text();
        if (!window) {
            return {};
        }
        EXPECT_EQ(window->title, "PC Velmora Sender");
        std::optional<Screenshot> shot;
        const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
        do {
            // Polls every 300 ms until some pixel lies within 3 of CLOSE_BUTTON, which marks the
            // window as drawn.
            std::this_thread::sleep_for(300ms);
            shot = capture_window(window->id, shot_path(name));
        } while ((!shot || !shot->centre_of(CLOSE_BUTTON, 3)) && std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(shot && shot->centre_of(CLOSE_BUTTON, 3)) << "the Close button was never drawn";
        if (!shot) {
            return {};
        }
        if (with_button) {
            // If the button was never found, the failure is already recorded above, and the click
            // falls back to the window's top-left corner.
            const auto [x, y] = shot->centre_of(CLOSE_BUTTON, 3).value_or(std::pair<int, int>{0, 0});
            // With --window, the coordinates are relative to the window, matching pixel positions
            // in its own picture.
            run_shell("xdotool mousemove --window " + shell_quote(window->id) + " " + std::to_string(x) + " " +
                      std::to_string(y) + " click 1");
        } else {
            run_shell("wmctrl -i -c " + shell_quote(window->id));
        }
        EXPECT_EQ(demo.wait_exit(WINDOW_WAIT), 0) << demo.stderr_text();
        // Moves the pointer away again, so a hovered button does not change the next run's
        // picture.
        run_shell("xdotool mousemove 1279 1023");
        return *shot;
    }
};

TEST_F(ErrorWindowTest, RendersHangulAndClosesByButtonOrTitleBar) {
    // Same shape, different syllables: with missing glyphs both would show the same
    // placeholder boxes and their pictures would match.
    const std::string first = "가나다라마 바사아자차\n\nDetails: failed to bind 0.0.0.0:48100";
    const std::string second = "카타파하거 너더러머버\n\nDetails: failed to bind 0.0.0.0:48100";

    // The first run closes by clicking the button and the others through the window manager, so
    // both ways of closing are checked for exit status 0.
    const Screenshot first_shot = show_and_close(first, "first", true);
    const Screenshot again_shot = show_and_close(first, "again", false);
    const Screenshot second_shot = show_and_close(second, "second", false);
    ASSERT_GT(first_shot.width, 0);

    EXPECT_LT(first_shot.pixels_differing_from(again_shot), 20) << "the same text must draw the same picture";
    EXPECT_GT(first_shot.pixels_differing_from(second_shot), 300) << "different syllables drew alike (tofu?)";
}

}  // namespace
}  // namespace velmora::test
