#include "gui/theme.hpp"

namespace velmora::gui {

void apply_theme() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0.0f, 0.0f);
    style.WindowBorderSize = 0.0f;
    style.WindowRounding = 0.0f;
    // Every vertical gap is placed on purpose, so the toolkit adds none of its own.
    style.ItemSpacing = ImVec2(style.ItemSpacing.x, 0.0f);
    style.Colors[ImGuiCol_WindowBg] = ImGui::ColorConvertU32ToFloat4(COLOUR_BACKGROUND);
    style.Colors[ImGuiCol_Text] = ImGui::ColorConvertU32ToFloat4(COLOUR_SECONDARY);
    style.Colors[ImGuiCol_PlotHistogram] = ImGui::ColorConvertU32ToFloat4(COLOUR_LEVEL_FILL);
}

}  // namespace velmora::gui
