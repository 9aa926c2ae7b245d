/*
 * Holds the window's shared look: a palette of opaque packed colours, box margins and rounding in
 * points, font sizes, and the application name.
 */
#pragma once

#include <imgui.h>

namespace velmora::gui {

// Builds the colour with the toolkit's IM_COL32 and alpha fixed at 255; because it is constexpr,
// every colour below is a compile-time constant.
constexpr ImU32 rgb(int red, int green, int blue) { return IM_COL32(red, green, blue, 255); }

inline constexpr ImU32 COLOUR_BACKGROUND = rgb(16, 20, 24);
inline constexpr ImU32 COLOUR_BOX_FILL = rgb(24, 30, 36);
inline constexpr ImU32 COLOUR_BOX_OUTLINE = rgb(60, 60, 60);
inline constexpr ImU32 COLOUR_TITLE = rgb(245, 247, 250);
inline constexpr ImU32 COLOUR_SECONDARY = rgb(185, 196, 207);
inline constexpr ImU32 COLOUR_URL = rgb(214, 228, 255);
inline constexpr ImU32 COLOUR_RUNNING = rgb(126, 231, 135);
inline constexpr ImU32 COLOUR_NOT_RUNNING = rgb(255, 204, 102);
inline constexpr ImU32 COLOUR_SERVER_STOPPED = rgb(255, 129, 130);
inline constexpr ImU32 COLOUR_LEVEL_FILL = rgb(52, 110, 180);
inline constexpr ImU32 COLOUR_QR_LIGHT = rgb(255, 255, 255);
inline constexpr ImU32 COLOUR_QR_DARK = rgb(0, 0, 0);

// Used both as the inset from a box's frame to its content and by FramedBox::inner_width and
// inner_right.
inline constexpr float BOX_MARGIN = 14.0f;
inline constexpr float BOX_ROUNDING = 8.0f;
inline constexpr float BOX_OUTLINE_WIDTH = 1.0f;
inline constexpr float QR_ROUNDING = 8.0f;

inline constexpr float BODY_FONT_SIZE = 16.0f;
inline constexpr float MONO_FONT_SIZE = 12.0f;
inline constexpr float MAIN_HEADING_SIZE = 28.0f;
inline constexpr float ERROR_HEADING_SIZE = 24.0f;

// Also the native window's title and its X11 class and instance names.
inline constexpr const char* APP_NAME = "PC Velmora Sender";

// The dark theme with our colours and spacing; gaps between items are laid out explicitly.
void apply_theme();

}  // namespace velmora::gui
