/*
 * Tests the window icon and its scaling. decode_png turns PNG bytes into an RgbaImage, or nothing
 * when the input is bad, and the embedded picture decodes at 1024 square. window_icon_images
 * supplies five small square sizes. downscale averages blocks of pixels and weights colour by
 * alpha.
 */
#include "gui/icon.hpp"

#include <gtest/gtest.h>

namespace velmora::gui {
namespace {

// Pixels are stored row by row, four bytes each, in R, G, B, A order, so a side of 4 needs 64
// bytes.
RgbaImage filled(int side, std::initializer_list<std::uint8_t> rgba) {
    RgbaImage image{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side) * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return image;
}

void set_pixel(RgbaImage& image, int x, int y, std::initializer_list<std::uint8_t> rgba) {
    // Pixel (x, y) starts at byte (y × width + x) × 4; for x = 3, y = 1 in a 4-wide image, that is
    // byte 28.
    std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + (y * image.width + x) * 4);
}

std::vector<std::uint8_t> pixel(const RgbaImage& image, int x, int y) {
    const auto start = image.pixels.begin() + (y * image.width + x) * 4;
    return {start, start + 4};
}

TEST(WindowIcon, EmbeddedPictureDecodesAtFullSize) {
    const auto picture = decode_png(embedded_icon_png());
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 1024);
    EXPECT_EQ(picture->height, 1024);
    EXPECT_EQ(picture->pixels.size(), 1024u * 1024u * 4u);
    EXPECT_EQ(pixel(*picture, 0, 0)[3], 0) << "corners outside the rounded square are transparent";
    EXPECT_EQ(pixel(*picture, 512, 512)[3], 255);
}

TEST(WindowIcon, WindowSystemGetsSmallSizesOnly) {
    const auto images = window_icon_images();
    std::vector<int> sides;
    for (const auto& image : images) {
        EXPECT_EQ(image.width, image.height);
        EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
        sides.push_back(image.width);
    }
    EXPECT_EQ(sides, (std::vector<int>{16, 32, 48, 64, 128}));
}

TEST(WindowIcon, GarbageIsNoPicture) {
    // Eight bytes that are not a complete PNG, together with empty input, must both give no
    // picture.
    const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    EXPECT_FALSE(decode_png(garbage).has_value());
    EXPECT_FALSE(decode_png({}).has_value());
}

TEST(Downscale, AveragesEachBlock) {
    // A 4×4 image is scaled to 2×2, so each output pixel averages a 2×2 block. The top-right block
    // is all one colour and keeps it. The bottom-left block has one grey of 100 among three black
    // pixels, giving 100 / 4 = 25.
    RgbaImage image = filled(4, {0, 0, 0, 255});
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            set_pixel(image, 2 + x, y, {200, 100, 50, 255});
        }
    }
    set_pixel(image, 0, 2, {100, 100, 100, 255});
    const RgbaImage small = downscale(image, 2);
    EXPECT_EQ(pixel(small, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(small, 1, 0), (std::vector<std::uint8_t>{200, 100, 50, 255}));
    EXPECT_EQ(pixel(small, 0, 1), (std::vector<std::uint8_t>{25, 25, 25, 255}));
}

TEST(Downscale, TransparentPixelsDoNotDarkenColours) {
    RgbaImage image = filled(2, {0, 0, 0, 0});
    // Colour is averaged over alpha-weighted pixels, so two red and two fully transparent pixels
    // stay red 255. Alpha averages to (255 + 255) / 4 = 127.5, shown as 128.
    set_pixel(image, 0, 0, {255, 0, 0, 255});
    set_pixel(image, 1, 1, {255, 0, 0, 255});
    EXPECT_EQ(pixel(downscale(image, 1), 0, 0), (std::vector<std::uint8_t>{255, 0, 0, 128}));
}

TEST(Downscale, HandlesSidesThatDoNotDivideEvenly) {
    // 1024 / 48 is about 21.3, so the blocks are not all the same size, yet a uniform image must
    // still come out uniform. The loops sample every 7th row and every 5th column.
    const RgbaImage image = filled(1024, {10, 20, 30, 255});
    const RgbaImage small = downscale(image, 48);
    ASSERT_EQ(small.pixels.size(), 48u * 48u * 4u);
    for (int y = 0; y < 48; y += 7) {
        for (int x = 0; x < 48; x += 5) {
            EXPECT_EQ(pixel(small, x, y), (std::vector<std::uint8_t>{10, 20, 30, 255}));
        }
    }
}

}  // namespace
}  // namespace velmora::gui
