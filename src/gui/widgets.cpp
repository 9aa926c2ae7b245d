/*
 * Small layout helpers over Dear ImGui that the main window combines: exact vertical gaps,
 * coloured, wrapped, bold and centred text, and a framed box. For its lifetime, FramedBox splits
 * the window's draw list into two channels. Content goes into channel 1, and the destructor paints
 * the frame into channel 0 and merges them, so the frame ends up behind content whose height was
 * unknown when the box began.
 */
#include "gui/widgets.hpp"

#include <algorithm>

#include "gui/theme.hpp"

namespace velmora::gui {

void gap(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

void coloured_text(ImU32 colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // Passing begin and end pointers lets a string_view that is not null-terminated draw
    // correctly.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void wrapped_text(ImU32 colour, std::string_view text, float right_edge) {
    // The toolkit takes the wrap position relative to the window's scrolled origin.
    const float local_right = right_edge - ImGui::GetWindowPos().x + ImGui::GetScrollX();
    ImGui::PushTextWrapPos(std::max(local_right, 1.0f));
    coloured_text(colour, text);
    ImGui::PopTextWrapPos();
}

void bold_text(const FontSet& fonts, ImU32 colour, std::string_view text) {
    if (fonts.has_bold_face()) {
        ImGui::PushFont(fonts.bold());
        coloured_text(colour, text);
        ImGui::PopFont();
        return;
    }
    // The fallback draws the text once through layout, then again one pixel to the right directly
    // on the draw list, which does not move the cursor.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    coloured_text(colour, text);
    ImGui::GetWindowDrawList()->AddText(ImVec2(origin.x + 1.0f, origin.y), colour, text.data(),
                                        text.data() + text.size());
}

void centred_text(ImU32 colour, std::string_view text) {
    const float available = ImGui::GetContentRegionAvail().x;
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    // The offset is clamped at 0, so text wider than the space starts at the left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((available - width) / 2.0f, 0.0f));
    coloured_text(colour, text);
}

FramedBox::FramedBox(float width)
    : list_(ImGui::GetWindowDrawList()), origin_(ImGui::GetCursorScreenPos()), width_(width) {
    list_->ChannelsSplit(2);
    list_->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(origin_.x + BOX_MARGIN, origin_.y + BOX_MARGIN));
    ImGui::BeginGroup();
}

FramedBox::~FramedBox() {
    ImGui::EndGroup();
    // At least the top inset, so an empty box is still 2 × 14 = 28 points tall.
    const float content_bottom = std::max(ImGui::GetItemRectMax().y, origin_.y + BOX_MARGIN);
    const ImVec2 corner(origin_.x + width_, content_bottom + BOX_MARGIN);
    list_->ChannelsSetCurrent(0);
    list_->AddRectFilled(origin_, corner, COLOUR_BOX_FILL, BOX_ROUNDING);
    list_->AddRect(origin_, corner, COLOUR_BOX_OUTLINE, BOX_ROUNDING, 0, BOX_OUTLINE_WIDTH);
    list_->ChannelsMerge();
    // The cursor goes back to the box's top, and a dummy of the full box size moves the following
    // items below the frame.
    ImGui::SetCursorScreenPos(origin_);
    ImGui::Dummy(ImVec2(width_, corner.y - origin_.y));
}

// At least 1 point, even when the box is narrower than its two margins.
float FramedBox::inner_width() const { return std::max(width_ - 2.0f * BOX_MARGIN, 1.0f); }

float FramedBox::inner_right() const { return origin_.x + width_ - BOX_MARGIN; }

}  // namespace velmora::gui
