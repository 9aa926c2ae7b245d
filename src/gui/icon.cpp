/*
 * Builds the window's icon set from the embedded PNG. decode_png turns it into RGBA pixels, and
 * downscale box-filters that square picture to each side in ICON_SIDES. The result is one image
 * per side, or none when the picture fails to decode or is not square.
 */
#include "gui/icon.hpp"

#include <climits>
#include <memory>

#include <stb_image.h>

namespace velmora::gui {
namespace {

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

constexpr int ICON_SIDES[] = {16, 32, 48, 64, 128};

// The source pixels [first, last) that fall under destination pixel `index`.
std::pair<int, int> source_span(int index, int source_size, int side) {
    // Integer bounds split the source evenly: 48 source pixels onto 32 give [0,1) for index 0 and
    // [1,3) for index 1. When enlarging 16 onto 32, index 0 gets the empty [0,0), which is widened
    // to [0,1), so every destination pixel reads at least one source pixel.
    const long long first = static_cast<long long>(index) * source_size / side;
    long long last = static_cast<long long>(index + 1) * source_size / side;
    if (last <= first) {
        last = first + 1;
    }
    return {static_cast<int>(first), static_cast<int>(last)};
}

}  // namespace

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
    // The decoder takes the length as an int, so larger inputs are refused rather than truncated.
    if (png.empty() || png.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4));
    if (!pixels || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return image;
}

RgbaImage downscale(const RgbaImage& image, int side) {
    RgbaImage out;
    out.width = side;
    out.height = side;
    out.pixels.resize(static_cast<std::size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y) {
        const auto [y0, y1] = source_span(y, image.height, side);
        for (int x = 0; x < side; ++x) {
            const auto [x0, x1] = source_span(x, image.width, side);
            std::uint64_t red = 0, green = 0, blue = 0, alpha = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(sy) * image.width + x0) * 4];
                for (int sx = x0; sx < x1; ++sx, p += 4) {
                    red += std::uint64_t{p[0]} * p[3];
                    green += std::uint64_t{p[1]} * p[3];
                    blue += std::uint64_t{p[2]} * p[3];
                    alpha += p[3];
                }
            }
            const std::uint64_t count = static_cast<std::uint64_t>(x1 - x0) * (y1 - y0);
            std::uint8_t* q = &out.pixels[(static_cast<std::size_t>(y) * side + x) * 4];
            // Colours are averaged by alpha weight, so transparent pixels add no colour, and an
            // all-transparent block keeps the zeros from resize. An opaque red pixel beside a
            // transparent one gives red (255·255 + 127) / 255 = 255 and alpha (255 + 1) / 2 = 128.
            if (alpha != 0) {
                q[0] = static_cast<std::uint8_t>((red + alpha / 2) / alpha);
                q[1] = static_cast<std::uint8_t>((green + alpha / 2) / alpha);
                q[2] = static_cast<std::uint8_t>((blue + alpha / 2) / alpha);
            }
            q[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        }
    }
    return out;
}

std::vector<RgbaImage> window_icon_images() {
    const auto picture = decode_png(embedded_icon_png());
    std::vector<RgbaImage> images;
    if (!picture || picture->width != picture->height) {
        return images;
    }
    for (const int side : ICON_SIDES) {
        images.push_back(downscale(*picture, side));
    }
    return images;
}

}  // namespace velmora::gui
