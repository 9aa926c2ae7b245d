#pragma once

// Looks at real windows on the test display through the usual X tools: wmctrl finds and
// closes them, ImageMagick's import takes their picture, zbarimg reads QR codes, xdotool
// moves the pointer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "support/temp_dir.hpp"

namespace velmora::test {

// Runs `command` through the shell; its standard output (standard error is dropped).
std::string run_shell(const std::string& command);

std::string shell_quote(const std::string& text);

// The display the tests use, or nothing when there is none (the test then skips): the one
// the test fixture "display" started (named in the file VELMORA_DISPLAY_FILE), else DISPLAY.
// The programs a test starts inherit it.
std::optional<std::string> test_display();

// What every window test sets up: a display (or the test skips), the pointer off the windows
// (so no hover colour changes what they show), and a directory for the pictures. Window tests
// share the display one at a time (CTest's resource lock "display").
class WindowTestBase : public ::testing::Test {
protected:
    void SetUp() override;

    TempDir dir_;
};

struct WindowInfo {
    std::string id;  // "0x00400007"
    int width = 0;
    int height = 0;
    std::string title;
};

// The managed window of process `pid`, once it is mapped.
std::optional<WindowInfo> wait_for_window(pid_t pid, std::chrono::milliseconds wait);

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// A window's picture as 8-bit RGB, kept as a PNG file too for zbarimg and for a person.
struct Screenshot {
    std::filesystem::path png;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // Pixels whose every channel is within `tolerance` of `colour`.
    long count_near(Rgb colour, int tolerance) const;

    // Pixels drawn in `colour` over `background` with at least `min_coverage` (0..1):
    // anti-aliased text has few pixels of the exact colour, but its blends lie on this line.
    long count_blended(Rgb background, Rgb colour, double min_coverage) const;

    // Centre of the pixels near `colour`, if there are any.
    std::optional<std::pair<int, int>> centre_of(Rgb colour, int tolerance) const;

    // Pixels that differ between two pictures of the same size (all of them if sizes differ).
    long pixels_differing_from(const Screenshot& other) const;
};

// Raises the window and takes its picture into `png`.
std::optional<Screenshot> capture_window(const std::string& id, const std::filesystem::path& png);

// The text of the QR code in a picture, if zbarimg finds one.
std::optional<std::string> decode_qr(const std::filesystem::path& png);

// Starts a program of this build with no display in its environment (neither X11 nor Wayland).
std::unique_ptr<ChildProcess> start_without_display(std::string_view program, const std::vector<std::string>& args);

}  // namespace velmora::test
