#pragma once

#include <string_view>

#include <imgui.h>

#include "gui/font_set.hpp"

namespace velmora::gui {

// Vertical space of exactly `points`; the theme adds no spacing of its own between items.
void gap(float points);

void coloured_text(ImU32 colour, std::string_view text);

// Text wrapped at `right_edge` (a screen x coordinate); its own line feeds start new lines.
void wrapped_text(ImU32 colour, std::string_view text, float right_edge);

// Bold text in the body size; drawn twice, a pixel apart, when no bold face was found.
void bold_text(const FontSet& fonts, ImU32 colour, std::string_view text);

// A line centred in the available width, in the current font.
void centred_text(ImU32 colour, std::string_view text);

// A framed box from the cursor across `width`, as tall as what is laid out while it lives:
// the content goes into the front draw channel, and the frame is painted behind it once the
// content's height is known.
class FramedBox {
public:
    explicit FramedBox(float width);
    FramedBox(const FramedBox&) = delete;
    FramedBox& operator=(const FramedBox&) = delete;
    ~FramedBox();

    float inner_width() const;
    float inner_right() const;  // screen x of the content's right edge

private:
    ImDrawList* list_;
    ImVec2 origin_;
    float width_;
};

}  // namespace velmora::gui
