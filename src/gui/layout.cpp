/*
 * Turns the window's geometry and live status into the numbers and strings the main window draws:
 * where the QR square and each of its modules sit, how full the level bar is, and the text lines
 * of the connection and status boxes. The functions keep no state, and the result of place_qr is
 * passed to module_origin for every dark module.
 */
#include "gui/layout.hpp"

#include <algorithm>
#include <cmath>

#include "audio/pcm_format.hpp"
#include "core/text_format.hpp"

namespace velmora::gui {

// Example: a 400-point row and a 25-module code give side min(400, 320) = 320, left_gap 40, module
// 320 / (25 + 8) ≈ 9.70 and module_side 10.
QrPlacement place_qr(float available_width, int modules_per_side) {
    QrPlacement placement;
    placement.side = std::max(std::min(available_width, QR_MAX_SIDE), 0.0f);
    placement.left_gap = std::max((available_width - placement.side) / 2.0f, 0.0f);
    placement.module = placement.side / static_cast<float>(modules_per_side + 2 * QR_QUIET_MODULES);
    placement.module_side = std::ceil(placement.module);
    return placement;
}

// Positions are shifted by the quiet zone, so with a 9.70 pitch column 0 starts 38.8 points in
// from the square's left edge.
Point module_origin(const QrPlacement& placement, Point square_origin, int column, int row) {
    return {square_origin.x + static_cast<float>(column + QR_QUIET_MODULES) * placement.module,
            square_origin.y + static_cast<float>(row + QR_QUIET_MODULES) * placement.module};
}

float level_fraction(float peak) {
    // std::clamp would pass NaN straight through, since every comparison with it is false.
    if (std::isnan(peak)) {
        return 0.0f;
    }
    return std::clamp(peak, 0.0f, 1.0f);
}

std::string level_percent_text(float peak) {
    // Single precision on purpose: 0.29f * 100 must read 29, as the number the user sees.
    const float percent = level_fraction(peak) * 100.0f;
    // The cast truncates, so a peak of 0.456 reads 45% and a clamped peak of 1 reads 100%.
    return std::to_string(static_cast<int>(percent)) + "%";
}

std::string stats_line(const StatsSnapshot& snapshot) {
    return std::to_string(snapshot.audio_frames) + " frames, " + format_byte_count(snapshot.audio_bytes) + ", peak " +
           format_level(snapshot.audio_peak_level) + ", rms " + format_level(snapshot.audio_rms_level);
}

std::string address_line(const boost::asio::ip::address_v4& address, std::uint16_t port) {
    return "PC address: " + address.to_string() + ":" + std::to_string(port);
}

std::string audio_format_line() {
    return "Audio: " + std::string(CODEC_NAME) + ", " + std::to_string(SAMPLE_RATE) + " Hz, " +
           std::to_string(CHANNELS) + " channels, " + std::to_string(CHUNK_MS) + " ms chunks";
}

}  // namespace velmora::gui
