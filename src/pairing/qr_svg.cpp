/*
 * Turns text into an SVG image of its QR code: render_qr_svg asks encode_qr_matrix for the module
 * matrix and adds context to any error, and svg_document draws the matrix on a white square with a
 * four-module quiet zone on each side. Every dark module becomes one closed square in a single
 * path element.
 */
#include <algorithm>
#include <string>

#include "pairing/qr_code.hpp"

namespace velmora {

namespace {

constexpr int QUIET_ZONE_MODULES = 4;
constexpr int TARGET_IMAGE_PIXELS = 256;

std::string svg_document(const QrMatrix& matrix) {
    const int modules_across = matrix.width + 2 * QUIET_ZONE_MODULES;
    // Module size is rounded up, so the image is never narrower than 256 pixels. For example, 25
    // modules plus the quiet zone make 33, (256 + 32) / 33 gives 8 pixels, and the image is 264
    // pixels wide.
    const int module_pixels = std::max(1, (TARGET_IMAGE_PIXELS + modules_across - 1) / modules_across);
    const auto size = std::to_string(modules_across * module_pixels);
    const auto step = std::to_string(module_pixels);

    std::string svg;
    svg.reserve(static_cast<std::size_t>(matrix.width * matrix.width) * 12 + 300);
    svg += R"(<?xml version="1.0" standalone="yes"?>)";
    svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + size + R"(" height=")" + size +
           R"(" viewBox="0 0 )" + size + " " + size + R"(" shape-rendering="crispEdges">)";
    svg += R"(<rect x="0" y="0" width=")" + size + R"(" height=")" + size + R"(" fill="#fff"/>)";
    svg += R"(<path fill="#000" d=")";
    for (int row = 0; row < matrix.width; ++row) {
        const auto y = std::to_string((row + QUIET_ZONE_MODULES) * module_pixels);
        for (int column = 0; column < matrix.width; ++column) {
            if (!matrix.dark(column, row)) {
                continue;
            }
            const auto x = std::to_string((column + QUIET_ZONE_MODULES) * module_pixels);
            // Each square starts at the module's corner, goes right and down one module, then back
            // to x and up to y.
            svg += "M" + x + " " + y + "h" + step + "v" + step + "H" + x + "V" + y;
        }
    }
    svg += R"("/></svg>)";
    return svg;
}

}  // namespace

Result<std::string> render_qr_svg(std::string_view text) {
    auto matrix = encode_qr_matrix(text);
    if (!matrix) {
        return matrix.error().context("failed to build QR code");
    }
    return svg_document(matrix.value());
}

}  // namespace velmora
