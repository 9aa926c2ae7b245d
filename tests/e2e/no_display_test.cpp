// Without any display (neither X11 nor Wayland) every window fails with the toolkit's text,
// behind the window's own error prefix, and the program ends with status 1.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui_harness.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// Each wait below gets its own WINDOW_WAIT, so one case can take up to 20 s to read stdout to its
// end and 20 s more to exit.
constexpr auto WINDOW_WAIT = 20s;

enum class ReadyLines { not_checked, printed, absent };

struct NoDisplayCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    ReadyLines ready_lines;
    std::string prefix;
};

// Googletest uses this to print the parameter in failure messages, so a failing case shows its
// name rather than the struct's raw bytes.
void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }

class NoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, FailsWithStatusOneAndTheToolkitText) {
    const auto& c = GetParam();
    const auto process = start_without_display(c.program, c.args);
    ChildProcess& child = *process;
    const std::string out = child.read_stdout_to_end(WINDOW_WAIT);
    EXPECT_EQ(child.wait_exit(WINDOW_WAIT), 1);
    if (c.ready_lines != ReadyLines::not_checked) {
        // rfind with position 0 only tries a match that starts at the first byte, so this tests a
        // prefix.
        const bool printed = out.rfind("PC Velmora Sender is ready\nLocal service: http://", 0) == 0;
        EXPECT_EQ(printed, c.ready_lines == ReadyLines::printed) << out;
        if (c.ready_lines == ReadyLines::absent) {
            EXPECT_EQ(out, "");
        }
    }
    const std::string err = child.stderr_text();
    EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
    // The search starts past the window's prefix, so "DISPLAY" has to appear in the toolkit's text
    // and not in the prefix.
    EXPECT_NE(err.find("DISPLAY", c.prefix.size()), std::string::npos) << err;
    // The empty check comes first because back() on an empty string is not allowed; the message
    // must end with a newline.
    EXPECT_TRUE(!err.empty() && err.back() == '\n') << err;
}

// The name generator turns each case's name field into the test name, e.g.
// Windows/NoDisplayTest.FailsWithStatusOneAndTheToolkitText/SenderStarted. The two sender cases
// carry the "Error: " prefix: one prints its ready lines before its window fails, and the other
// fails to start its capture command, so it prints nothing and then fails to show its error
// window.
INSTANTIATE_TEST_SUITE_P(Windows, NoDisplayTest,
                         ::testing::Values(NoDisplayCase{"MainWindow",
                                                         "velmora_gui_demo",
                                                         {"main"},
                                                         ReadyLines::not_checked,
                                                         "failed to run PC Velmora Sender window: "},
                                           NoDisplayCase{"ErrorWindow",
                                                         "velmora_gui_demo",
                                                         {"error", "PC Velmora Sender를 시작하지 못했습니다."},
                                                         ReadyLines::not_checked,
                                                         "failed to show PC Velmora Sender error window: "},
                                           NoDisplayCase{"SenderStarted",
                                                         "velmora-sender",
                                                         {"--port", "0", "--input", "mock"},
                                                         ReadyLines::printed,
                                                         "Error: failed to run PC Velmora Sender window: "},
                                           NoDisplayCase{"SenderStartFailed",
                                                         "velmora-sender",
                                                         {"--port", "0", "--capture-command", "/nonexistent/program"},
                                                         ReadyLines::absent,
                                                         "Error: failed to show PC Velmora Sender error window: "}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
