#include "gui/error_window.hpp"

#include <imgui.h>

#include "gui/theme.hpp"
#include "gui/toolkit_window.hpp"
#include "gui/widgets.hpp"

namespace velmora {
namespace {

using namespace gui;

constexpr const char* FAILURE_PREFIX = "failed to show PC Velmora Sender error window: ";
// How often the window looks for a stop request (a termination signal) while it waits for input.
constexpr double STOP_CHECK_SECONDS = 0.5;

// Lays the window out once; true when "Close" was clicked or activated from the keyboard.
bool draw_frame(const FontSet& fonts, const std::string& message) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground;
    ImGui::Begin("##error", nullptr, flags);
    gap(18.0f);
    ImGui::PushFont(fonts.heading());
    coloured_text(COLOUR_TITLE, APP_NAME);
    ImGui::PopFont();
    gap(12.0f);
    wrapped_text(COLOUR_SECONDARY, message, ImGui::GetWindowPos().x + ImGui::GetWindowWidth());
    gap(18.0f);
    const bool clicked = ImGui::Button("Close");
    ImGui::End();
    return clicked;
}

}  // namespace

Result<void> show_error_window(const std::string& message, const StopRequest* stop) {
    auto fonts = FontSet::discover(ERROR_HEADING_SIZE);
    fonts.want(message);
    const WindowOptions options{
        .width = 480, .height = 260, .min_width = 420, .min_height = 220, .heading_size = ERROR_HEADING_SIZE};
    auto opened = ToolkitWindow::open(options, std::move(fonts));
    if (!opened) {
        return Error(FAILURE_PREFIX + opened.error().message());
    }
    ToolkitWindow& window = *opened.value();
    window.show();
    const auto stop_requested = [stop] { return stop != nullptr && stop->requested(); };
    while (!window.close_requested()) {
        // The toolkit settles hover and focus one frame after the input that changed them,
        // so each wake-up draws twice.
        for (int pass = 0; pass < 2 && !window.close_requested(); ++pass) {
            window.begin_frame();
            if (draw_frame(window.fonts(), message)) {
                window.request_close();
            }
            window.end_frame();
        }
        if (!window.close_requested()) {
            // Only a stop request needs a timed look; without one the window sleeps until input.
            window.wait_for_events(stop != nullptr ? std::optional<double>(STOP_CHECK_SECONDS) : std::nullopt);
        }
        if (stop_requested()) {
            window.request_close();
        }
    }
    return {};
}

}  // namespace velmora
