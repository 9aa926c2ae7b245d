#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::gui {

// Straight (not premultiplied) 8-bit RGBA pixels, row by row from the top.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The window icon as a PNG file, held in the program.
std::span<const std::uint8_t> embedded_icon_png();

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png);

// Area-averaged copy of a square image at `side` × `side`; colours are weighted by their
// alpha, so transparent pixels do not darken the edges.
RgbaImage downscale(const RgbaImage& image, int side);

// The sizes handed to the window system: the full picture would make a 4 MB window property
// that window managers shrink anyway. Empty when the picture cannot be decoded.
std::vector<RgbaImage> window_icon_images();

}  // namespace velmora::gui
