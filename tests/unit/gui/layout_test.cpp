/*
 * Tests the GUI layout arithmetic. place_qr fits a QR code of n modules plus a four-module quiet
 * zone into the available width, caps the square at 320 and rounds the drawn module side up to a
 * whole number. module_origin gives each module's top-left corner. level_fraction and
 * level_percent_text turn a peak into a clamped bar fill and a truncated percentage. stats_line,
 * address_line and audio_format_line build the status text.
 */
#include "gui/layout.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velmora::gui {
namespace {

// Each case gives the available width and module count, then the expected square side, left gap
// and rounded module side.
struct PlacementCase {
    float available;
    int modules;
    float side;
    float left_gap;
    float module_side;
};

class QrPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(QrPlacementTest, SquareIsCappedCentredAndModulesCoverTheirPitch) {
    const auto& c = GetParam();
    const QrPlacement placement = place_qr(c.available, c.modules);
    EXPECT_FLOAT_EQ(placement.side, c.side);
    EXPECT_FLOAT_EQ(placement.left_gap, c.left_gap);
    // The pitch is the side divided by modules plus 8, the 8 being four quiet-zone modules on each
    // side; for example, 320 / (33 + 8) ≈ 7.80.
    EXPECT_FLOAT_EQ(placement.module, c.side / static_cast<float>(c.modules + 8));
    EXPECT_FLOAT_EQ(placement.module_side, c.module_side);
}

// U is the pitch and module_side is U rounded up. The side is the available width capped at 320
// and never below 0, and the left gap is half of what is left over: (380 − 320) / 2 = 30 and (366
// − 320) / 2 = 23. With 300 and 21 modules, U = 300 / 29 ≈ 10.34, drawn as 11.
INSTANTIATE_TEST_SUITE_P(Widths, QrPlacementTest,
                         ::testing::Values(
                             // The narrowest window: the code keeps its full side and is centred.
                             PlacementCase{380.0f, 33, 320.0f, 30.0f, 8.0f},   // U = 7.80 -> 8
                             PlacementCase{366.0f, 37, 320.0f, 23.0f, 8.0f},   // U = 7.11 -> 8 (scroll bar shown)
                             PlacementCase{444.0f, 25, 320.0f, 62.0f, 10.0f},  // U = 9.70 -> 10
                             PlacementCase{320.0f, 32, 320.0f, 0.0f, 8.0f},    // U exactly 8 stays 8
                             // Narrower than the cap: the code shrinks to the row with no gap.
                             PlacementCase{300.0f, 21, 300.0f, 0.0f, 11.0f},  // U = 10.34 -> 11
                             PlacementCase{0.0f, 21, 0.0f, 0.0f, 0.0f}, PlacementCase{-10.0f, 21, 0.0f, 0.0f, 0.0f}));

TEST(QrModuleOrigin, LeavesFourModulesOfQuietZoneOnEverySide) {
    // U is 320 / 40 = 8, so module (0, 0) starts four modules in: 10 + 32 = 42 and 20 + 32 = 52.
    // Module (3, 1) then sits at 42 + 24 = 66 and 52 + 8 = 60.
    const QrPlacement placement = place_qr(320.0f, 32);  // U = 8
    const Point square{10.0f, 20.0f};
    EXPECT_EQ(module_origin(placement, square, 0, 0), (Point{42.0f, 52.0f}));
    EXPECT_EQ(module_origin(placement, square, 3, 1), (Point{66.0f, 60.0f}));
    const Point last = module_origin(placement, square, 31, 31);
    // The last module ends exactly where the far quiet zone begins: 42 + 31 × 8 + 8 = 298 = 10 +
    // 320 − 32.
    EXPECT_FLOAT_EQ(last.x + placement.module_side, square.x + placement.side - 4 * placement.module);
    EXPECT_FLOAT_EQ(last.y + placement.module_side, square.y + placement.side - 4 * placement.module);
}

TEST(QrModuleOrigin, RoundedUpSidesLeaveNoSeamBetweenNeighbours) {
    // U ≈ 7.80, but each module is drawn 8 wide, so it overlaps the next one slightly instead of
    // leaving a gap between them.
    const QrPlacement placement = place_qr(320.0f, 33);  // U = 7.80
    const Point square{0.0f, 0.0f};
    for (int column = 0; column + 1 < 33; ++column) {
        const Point here = module_origin(placement, square, column, 0);
        const Point next = module_origin(placement, square, column + 1, 0);
        EXPECT_GE(here.x + placement.module_side, next.x) << "column " << column;
    }
}

struct LevelCase {
    float peak;
    float fraction;
    const char* text;
};

class LevelBarTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelBarTest, ClampsTheFillAndTruncatesThePercentage) {
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ(level_fraction(c.peak), c.fraction);
    EXPECT_EQ(level_percent_text(c.peak), c.text);
}

// 0.29f is stored just below 0.29, yet it must still read 29%, not 28%.
INSTANTIATE_TEST_SUITE_P(Levels, LevelBarTest,
                         ::testing::Values(LevelCase{0.0f, 0.0f, "0%"}, LevelCase{0.4567f, 0.4567f, "45%"},
                                           LevelCase{0.999f, 0.999f, "99%"}, LevelCase{0.29f, 0.29f, "29%"},
                                           LevelCase{1.0f, 1.0f, "100%"}, LevelCase{1.7f, 1.0f, "100%"},
                                           LevelCase{std::numeric_limits<float>::infinity(), 1.0f, "100%"},
                                           LevelCase{-0.25f, 0.0f, "0%"},
                                           LevelCase{std::numeric_limits<float>::quiet_NaN(), 0.0f, "0%"}));

struct StatsLineCase {
    std::uint64_t frames;
    std::uint64_t bytes;
    float peak;
    float rms;
    const char* line;
};

class StatsLineTest : public ::testing::TestWithParam<StatsLineCase> {};

TEST_P(StatsLineTest, ReadsLikeTheStatusPage) {
    const auto& c = GetParam();
    StatsSnapshot snapshot;
    snapshot.audio_frames = c.frames;
    snapshot.audio_bytes = c.bytes;
    snapshot.audio_peak_level = c.peak;
    snapshot.audio_rms_level = c.rms;
    // The expected lines join the frame count, the byte count as format_byte_count prints it, and
    // peak and rms with three decimals.
    EXPECT_EQ(stats_line(snapshot), c.line);
}

// 11520000 / 1048576 ≈ 10.99, which prints as 11.0 MB; 53760 / 1024 = 52.5 KB.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, StatsLineTest,
    ::testing::Values(StatsLineCase{0, 0, 0.0f, 0.0f, "0 frames, 0 B, peak 0.000, rms 0.000"},
                      StatsLineCase{1, 1023, 0.0f, 0.0f, "1 frames, 1023 B, peak 0.000, rms 0.000"},
                      StatsLineCase{2, 1024, 0.0f, 0.0f, "2 frames, 1.0 KB, peak 0.000, rms 0.000"},
                      StatsLineCase{3, 1048575, 0.0f, 0.0f, "3 frames, 1024.0 KB, peak 0.000, rms 0.000"},
                      StatsLineCase{4, 1048576, 0.0f, 0.0f, "4 frames, 1.0 MB, peak 0.000, rms 0.000"},
                      // The printed peak is not clamped, unlike the bar.
                      StatsLineCase{1500, 11520000, 1.25f, 0.5f, "1500 frames, 11.0 MB, peak 1.250, rms 0.500"},
                      StatsLineCase{7, 53760, 0.4567f, 0.2283f, "7 frames, 52.5 KB, peak 0.457, rms 0.228"}));

// address_line puts the IPv4 address and port, joined by a colon, after "PC address: ", while
// audio_format_line takes no arguments.
TEST(ConnectionLines, ShowAddressPortAndTheFixedFormat) {
    EXPECT_EQ(address_line(boost::asio::ip::make_address_v4("192.168.0.10"), 48100), "PC address: 192.168.0.10:48100");
    EXPECT_EQ(address_line(boost::asio::ip::make_address_v4("127.0.0.1"), 5000), "PC address: 127.0.0.1:5000");
    EXPECT_EQ(audio_format_line(), "Audio: pcm_f32le, 48000 Hz, 2 channels, 20 ms chunks");
}

}  // namespace
}  // namespace velmora::gui
