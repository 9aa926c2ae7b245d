/*
 * Drives external X tools through the shell and turns their text output into values the window
 * tests check. run_shell is the single way to reach the tools, and shell_quote protects each
 * argument passed to them. wait_for_window polls wmctrl's listing until a window of the given
 * process appears. capture_window raises a window, saves it as PNG with import, then reads the
 * same file back as binary PPM through convert so parse_ppm can fill a Screenshot, whose counting
 * methods scan its packed RGB triples. test_display can rewrite DISPLAY in this process, so
 * WindowTestBase::SetUp calls it before running any tool.
 */
#include "gui_harness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmora::test {
namespace {

// Deleter for unique_ptr, so the popen stream is closed with pclose on every return path; pclose
// also waits for the shell to finish.
struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Expects a header of the form P6, width, height, 255, then copies width*height*3 bytes after it
// into shot.rgb; a 460x740 picture needs 1,021,200 bytes. Any other magic, a non-positive size, a
// max value other than 255 or short data returns false, with width and height possibly already
// set.
bool parse_ppm(const std::string& data, Screenshot& shot) {
    std::istringstream in(data);
    std::string magic;
    int max_value = 0;
    in >> magic >> shot.width >> shot.height >> max_value;
    if (magic != "P6" || shot.width <= 0 || shot.height <= 0 || max_value != 255) {
        return false;
    }
    in.get();  // the single white space after the header
    // The header was read as text, so tellg gives the byte where the pixel data begins.
    const auto offset = static_cast<std::size_t>(in.tellg());
    const auto size = static_cast<std::size_t>(shot.width) * shot.height * 3;
    // Output from convert that is cut short fails here instead of being read past the end of the
    // string.
    if (data.size() < offset + size) {
        return false;
    }
    shot.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                    data.begin() + static_cast<std::ptrdiff_t>(offset + size));
    return true;
}

// The channels are promoted to int, so the subtraction can go negative: a channel of 20 against a
// colour channel of 24 gives a distance of 4.
bool near(const std::uint8_t* p, Rgb colour, int tolerance) {
    return std::abs(p[0] - colour.red) <= tolerance && std::abs(p[1] - colour.green) <= tolerance &&
           std::abs(p[2] - colour.blue) <= tolerance;
}

}  // namespace

std::string run_shell(const std::string& command) {
    std::unique_ptr<FILE, PipeCloser> pipe(popen((command + " 2>/dev/null").c_str(), "r"));
    // If popen fails, the result is an empty string, the same as a tool that prints nothing, so
    // callers treat both as no result.
    if (!pipe) {
        return {};
    }
    std::string out;
    char buffer[65536];
    std::size_t got = 0;
    // Appending with the byte count keeps binary output such as PPM intact, including zero bytes.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        out.append(buffer, got);
    }
    return out;
}

// Wraps the text in single quotes and writes each embedded quote as a closing quote, an escaped
// quote and a reopening quote, so the shell receives the text as one literal word; it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::optional<std::string> test_display() {
    // The first whitespace-separated word of the file replaces DISPLAY for this process. An
    // unreadable or empty file leaves DISPLAY as it was.
    if (const char* file = std::getenv("VELMORA_DISPLAY_FILE"); file != nullptr && *file != '\0') {
        std::ifstream named(file);
        std::string display;
        if (named >> display && !display.empty()) {
            ::setenv("DISPLAY", display.c_str(), 1);
        }
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return std::nullopt;
    }
    return std::string(display);
}

void WindowTestBase::SetUp() {
    if (!test_display()) {
        GTEST_SKIP() << "no display: window tests need the test display (ctest starts one)";
    }
    run_shell("xdotool mousemove 1279 1023");
    // Pictures are written under this directory, so TempDir must have created it.
    ASSERT_FALSE(dir_.path().empty());
}

// Polls wmctrl every 100 ms and returns the first listed window whose pid column equals pid. Lines
// that do not parse into all eight leading fields are skipped. The body runs at least once, so a
// zero wait still checks the current listing.
std::optional<WindowInfo> wait_for_window(pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        // wmctrl -lpG: id, desktop, pid, x, y, width, height, host, title...
        std::istringstream lines(run_shell("wmctrl -lpG"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            WindowInfo info;
            std::string desktop, host;
            long window_pid = 0;
            int x = 0, y = 0;
            if (!(fields >> info.id >> desktop >> window_pid >> x >> y >> info.width >> info.height >> host)) {
                continue;
            }
            if (window_pid != pid) {
                continue;
            }
            // The title is the rest of the line, so titles containing spaces are kept whole.
            std::getline(fields >> std::ws, info.title);
            return info;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Steps over whole RGB triples; a partial triple at the end is ignored.
long Screenshot::count_near(Rgb colour, int tolerance) const {
    long count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        count += near(&rgb[i], colour, tolerance) ? 1 : 0;
    }
    return count;
}

// Treats each pixel as a point near the line from background to colour. Coverage is its projection
// onto that line, 0 at the background and 1 at the colour. A pixel counts only if its coverage is
// between min_coverage and 1.05 and no channel is more than 8 off the line. For example, with
// background (24,30,36) and colour (126,231,135), the pixel (75,131,86) has coverage 30453/60606 ≈
// 0.50 and sits on the line, but it is not counted at a min_coverage of 0.6.
long Screenshot::count_blended(Rgb background, Rgb colour, double min_coverage) const {
    const double span[3] = {static_cast<double>(colour.red - background.red),
                            static_cast<double>(colour.green - background.green),
                            static_cast<double>(colour.blue - background.blue)};
    const double base[3] = {static_cast<double>(background.red), static_cast<double>(background.green),
                            static_cast<double>(background.blue)};
    const double length = span[0] * span[0] + span[1] * span[1] + span[2] * span[2];
    long count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        double along = 0.0;
        for (int k = 0; k < 3; ++k) {
            along += (rgb[i + k] - base[k]) * span[k];
        }
        const double coverage = along / length;
        // The 1.05 cap lets pixels that overshoot the colour slightly still count.
        if (coverage < min_coverage || coverage > 1.05) {
            continue;
        }
        double off_line = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = rgb[i + k] - (base[k] + coverage * span[k]);
            off_line = std::max(off_line, std::abs(d));
        }
        count += off_line <= 8.0 ? 1 : 0;
    }
    return count;
}

// Averages the x and y of every matching pixel with integer division, so the result is rounded
// down. For a solid rectangle, such as a button, this is the rectangle's middle.
std::optional<std::pair<int, int>> Screenshot::centre_of(Rgb colour, int tolerance) const {
    long sum_x = 0, sum_y = 0, count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (near(&rgb[(static_cast<std::size_t>(y) * width + x) * 3], colour, tolerance)) {
                sum_x += x;
                sum_y += y;
                ++count;
            }
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    return std::pair<int, int>{static_cast<int>(sum_x / count), static_cast<int>(sum_y / count)};
}

// When the sizes differ, the result is width*height of this picture, so every threshold comparison
// in the tests fails. Otherwise it counts the positions where any channel differs.
long Screenshot::pixels_differing_from(const Screenshot& other) const {
    if (width != other.width || height != other.height) {
        return static_cast<long>(width) * height;
    }
    long count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        count += (rgb[i] != other.rgb[i] || rgb[i + 1] != other.rgb[i + 1] || rgb[i + 2] != other.rgb[i + 2]) ? 1 : 0;
    }
    return count;
}

std::optional<Screenshot> capture_window(const std::string& id, const std::filesystem::path& png) {
    run_shell("wmctrl -i -a " + shell_quote(id));
    run_shell("import -window " + shell_quote(id) + " " + shell_quote("png:" + png.string()));
    Screenshot shot;
    shot.png = png;
    // convert re-reads the saved PNG as 8-bit binary PPM on its standard output, so the pixels
    // checked here come from the same file that zbarimg later reads.
    if (!parse_ppm(run_shell("convert " + shell_quote(png.string()) + " -depth 8 ppm:-"), shot)) {
        return std::nullopt;
    }
    return shot;
}

std::optional<std::string> decode_qr(const std::filesystem::path& png) {
    std::string text = run_shell("zbarimg --quiet --raw " + shell_quote(png.string()));
    // zbarimg's raw text ends with a line break; stripping trailing CR and LF lets callers compare
    // it with the exact payload. If zbarimg finds no code, the output is empty and the result is
    // nullopt.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::unique_ptr<ChildProcess> start_without_display(std::string_view program, const std::vector<std::string>& args) {
    // env's -u options remove DISPLAY and WAYLAND_DISPLAY for the child only, even though
    // test_display may have set DISPLAY in this process.
    std::vector<std::string> env_args{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", build_program(program).string()};
    env_args.insert(env_args.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/usr/bin/env", std::move(env_args));
}

}  // namespace velmora::test
