/*
 * Checks render_qr_svg's SVG text against the matrix encode_qr_matrix builds for the same text.
 * The document must have the exact header with its image size and white background, one square per
 * dark module in row-major order shifted by a four-module quiet zone, and the closing tail.
 * Encoder failure must surface with its cause. The image, turned into PNG by rsvg-convert and read
 * by zbarimg, must decode back to the URL it was made from.
 */
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pairing/qr_code.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

// 124 characters, the longest URL this sender makes (15-character address, 5-digit port).
const std::string LONGEST_URL =
    "velmora://connect?host=192.168.100.200&port=48100&token=aB3dE5fG7hJ9kL1mN2pQ4rS6"
    "&codec=pcm_f32le&sampleRate=48000&channels=2";
// A little longer than any URL this sender makes, to reach version 8.
const std::string VERSION_8_URL =
    "velmora://connect?host=172.16.254.201&port=48100&token=aB3dE5fG7hJ9kL1mN2pQ4rS6xyzw"
    "&codec=pcm_f32le&sampleRate=48000&channels=2";

struct Square {
    int x;
    int y;
};

// Reads the squares back from the path data; fails the test on anything but well-formed
// "M{x} {y}h{s}v{s}H{x}V{y}" squares of the expected size.
std::vector<Square> read_squares(std::string_view d, int module_pixels) {
    std::vector<Square> squares;
    std::size_t at = 0;
    // Expects the given command letter at the cursor and skips it, then reads the decimal digits
    // after it. Having no digits is a failure, and the value is then 0. The cursor always moves
    // forward, so the loop below ends.
    auto number_after = [&](char command) {
        EXPECT_LT(at, d.size());
        EXPECT_EQ(d[at], command) << "at offset " << at;
        ++at;
        std::size_t digits = 0;
        int value = 0;
        while (at < d.size() && d[at] >= '0' && d[at] <= '9') {
            value = value * 10 + (d[at] - '0');
            ++at;
            ++digits;
        }
        EXPECT_GT(digits, 0u) << "at offset " << at;
        return value;
    };
    // Each square is a move to its corner, steps right and down by the module size, then absolute
    // moves back to the corner's x and y. The HasFailure check stops parsing after the first bad
    // square rather than piling up failures. Since it also sees earlier failures in the test, the
    // caller checks it again after parsing.
    while (at < d.size() && !::testing::Test::HasFailure()) {
        const int x = number_after('M');
        const int y = number_after(' ');
        EXPECT_EQ(number_after('h'), module_pixels);
        EXPECT_EQ(number_after('v'), module_pixels);
        EXPECT_EQ(number_after('H'), x);
        EXPECT_EQ(number_after('V'), y);
        squares.push_back({x, y});
    }
    return squares;
}

struct SizeCase {
    std::string text;
    int modules;
    int module_pixels;
    int image_pixels;
};

TEST(QrSvg, DocumentShapeSizesAndOneSquarePerDarkModuleInRowMajorOrder) {
    // Width is 17 + 4·version modules. Adding four quiet modules per side and multiplying by the
    // module size gives the image: version 7 is (45 + 8) × 5 = 265.
    const SizeCase cases[] = {
        {LONGEST_URL, 45, 5, 265},              // version 7: 53 modules with the quiet zone
        {VERSION_8_URL, 49, 5, 285},            // version 8: 57 modules
        {"velmora", 21, 9, 261},                // version 1: 29 modules
        {std::string(2331, 'q'), 177, 2, 370},  // version 40: 185 modules
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto matrix = encode_qr_matrix(c.text);
        ASSERT_TRUE(matrix);
        ASSERT_EQ(matrix->width, c.modules);
        const auto svg = render_qr_svg(c.text);
        ASSERT_TRUE(svg) << svg.error().one_line();

        const auto w = std::to_string(c.image_pixels);
        const std::string head = R"(<?xml version="1.0" standalone="yes"?>)"
                                 R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
                                 w + R"(" height=")" + w + R"(" viewBox="0 0 )" + w + " " + w +
                                 R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + w + R"(" height=")" +
                                 w + R"(" fill="#fff"/><path fill="#000" d=")";
        const std::string tail = R"("/></svg>)";
        const std::string& document = svg.value();
        ASSERT_EQ(document.substr(0, head.size()), head);
        // Checked first, because for a document shorter than the tail the substr start below would
        // wrap around and throw.
        ASSERT_GE(document.size(), head.size() + tail.size());
        ASSERT_EQ(document.substr(document.size() - tail.size()), tail);

        const auto squares =
            read_squares(std::string_view(document).substr(head.size(), document.size() - head.size() - tail.size()),
                         c.module_pixels);
        ASSERT_FALSE(HasFailure());
        std::vector<Square> expected;
        // Rows are outer and columns inner, and dark takes the column first. Corners sit four
        // modules in, so module (0, 0) at 5 pixels starts at (20, 20).
        for (int row = 0; row < matrix->width; ++row) {
            for (int column = 0; column < matrix->width; ++column) {
                if (matrix->dark(column, row)) {
                    expected.push_back({(column + 4) * c.module_pixels, (row + 4) * c.module_pixels});
                }
            }
        }
        ASSERT_EQ(squares.size(), expected.size());
        for (std::size_t i = 0; i < squares.size(); ++i) {
            ASSERT_EQ(squares[i].x, expected[i].x) << "square " << i;
            ASSERT_EQ(squares[i].y, expected[i].y) << "square " << i;
        }
    }
}

TEST(QrSvg, EncoderFailureIsReportedWithItsCause) {
    // 3000 characters are too many for the encoder, so rendering fails with the encoder's message
    // as its single cause.
    const auto svg = render_qr_svg(std::string(3000, 'q'));
    ASSERT_FALSE(svg);
    EXPECT_EQ(svg.error().message(), "failed to build QR code");
    EXPECT_EQ(svg.error().causes(), std::vector<std::string>{"data too long"});
}

using velmora::test::TempDir;

// Standard output of a shell command, or nothing if it failed.
std::optional<std::string> run(const std::string& command) {
    // pclose closes the pipe on any early return. On the normal path release hands the FILE back,
    // so pclose's result, the command's exit status, can be checked.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return std::nullopt;
    }
    std::string output;
    std::array<char, 4096> buffer{};
    // fread returns 0 at the end of the output or on error, which ends the loop.
    while (const auto got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
        output.append(buffer.data(), got);
    }
    // A non-zero status from the command or from pclose makes the whole result nothing, so a
    // missing tool fails the test instead of giving empty text.
    if (::pclose(pipe.release()) != 0) {
        return std::nullopt;
    }
    return output;
}

TEST(QrSvg, ImageDecodesBackToTheUrl) {
    // The third URL has a short address and a token of only capital letters and digits, unlike the
    // other two.
    for (const auto& url : {LONGEST_URL, VERSION_8_URL,
                            std::string("velmora://connect?host=10.0.0.5&port=48100&token=ABCDEFGH12345678ZYXWVUTS"
                                        "&codec=pcm_f32le&sampleRate=48000&channels=2")}) {
        SCOPED_TRACE(url);
        const auto svg = render_qr_svg(url);
        ASSERT_TRUE(svg);
        const TempDir dir;
        const auto svg_path = dir.path() / "qr.svg";
        const auto png_path = dir.path() / "qr.png";
        std::ofstream(svg_path, std::ios::binary) << svg.value();

        // Needs rsvg-convert and zbarimg on the PATH. Paths are single-quoted for the shell, and
        // stderr is dropped so only the decoded text reaches the output.
        ASSERT_TRUE(run("rsvg-convert -o '" + png_path.string() + "' '" + svg_path.string() + "' 2>/dev/null"));
        const auto decoded = run("zbarimg --raw -q '" + png_path.string() + "' 2>/dev/null");
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, url + "\n");
    }
}

}  // namespace
}  // namespace velmora
