#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "audio/audio_stats.hpp"

namespace velmora::gui {

// Where the pairing code sits in a row of the scroll area, in points.
struct QrPlacement {
    float side = 0.0f;         // the white square, S
    float left_gap = 0.0f;     // P, which centres the square in the row
    float module = 0.0f;       // U, one module's pitch; four modules of quiet zone on every side
    float module_side = 0.0f;  // a dark square's side: U rounded up, so neighbours never leave seams
};

inline constexpr float QR_MAX_SIDE = 320.0f;
inline constexpr int QR_QUIET_MODULES = 4;

// `available_width` is the row width A; `modules_per_side` the code's width in modules.
QrPlacement place_qr(float available_width, int modules_per_side);

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

// Top-left corner of the dark module in `column`/`row`, given the square's top-left corner.
Point module_origin(const QrPlacement& placement, Point square_origin, int column, int row);

// The level bar's fill: the peak clamped to 0..1; a NaN peak counts as silence.
float level_fraction(float peak);

// The text on the level bar: the clamped level as a truncated percentage, "45%".
std::string level_percent_text(float peak);

// "N frames, BYTES, peak X.XXX, rms Y.YYY".
std::string stats_line(const StatsSnapshot& snapshot);

// "PC address: 192.168.0.10:48100".
std::string address_line(const boost::asio::ip::address_v4& address, std::uint16_t port);

// The stream format line; the format is fixed for every source.
std::string audio_format_line();

}  // namespace velmora::gui
