/*
 * Draws the sender's single window: a centred title, a QR code of the pairing URL, a connection
 * box and a live status box. run_window opens the toolkit window and encodes the QR code once.
 * Then, until the window is closed or a stop is requested, it reads the status, hands any error
 * text to the font set before begin_frame so that the atlas can gain its glyphs, draws one frame
 * and sleeps for input or at most half a second.
 */
#include "gui/main_window.hpp"

#include <imgui.h>

#include "gui/layout.hpp"
#include "gui/theme.hpp"
#include "gui/toolkit_window.hpp"
#include "gui/widgets.hpp"
#include "pairing/qr_code.hpp"
#include "status/capture_view.hpp"

namespace velmora {
namespace {

using namespace gui;

constexpr const char* FAILURE_PREFIX = "failed to run PC Velmora Sender window: ";
// The longest wait between frames, so the counters are redrawn and the stop request is checked at
// least twice a second even when there is no input.
constexpr double REFRESH_SECONDS = 0.5;

// Everything live the status box shows, read once per frame before it is laid out.
struct StatusView {
    std::optional<std::string> server_error;
    StatsSnapshot snapshot;
};

// A server error takes precedence: once the callback reports one, the stats are not captured and
// the status box shows only the error. With no stats record, the snapshot is the unavailable one.
StatusView read_status(const WindowData& data) {
    StatusView view;
    if (data.server_error) {
        view.server_error = data.server_error();
    }
    if (view.server_error) {
        return view;
    }
    view.snapshot = data.stats ? capture_snapshot(*data.stats, data.status_file) : StatsSnapshot::unavailable();
    return view;
}

void draw_title(const FontSet& fonts) {
    ImGui::PushFont(fonts.heading());
    centred_text(COLOUR_TITLE, APP_NAME);
    ImGui::PopFont();
    centred_text(COLOUR_SECONDARY, "Scan the QR code with the iPhone app");
}

// Painted from the modules every frame: no picture of the code is kept.
void paint_qr(const QrMatrix& qr) {
    // Recomputed every frame from the current content width, so the square follows window resizes.
    const QrPlacement placement = place_qr(ImGui::GetContentRegionAvail().x, qr.width);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const Point square{row.x + placement.left_gap, row.y};
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The white square is drawn first and the dark modules on top of it; light modules are simply
    // the square showing through.
    list->AddRectFilled(ImVec2(square.x, square.y), ImVec2(square.x + placement.side, square.y + placement.side),
                        COLOUR_QR_LIGHT, QR_ROUNDING);
    for (int y = 0; y < qr.width; ++y) {
        for (int x = 0; x < qr.width; ++x) {
            if (!qr.dark(x, y)) {
                continue;
            }
            const Point corner = module_origin(placement, square, x, y);
            list->AddRectFilled(ImVec2(corner.x, corner.y),
                                ImVec2(corner.x + placement.module_side, corner.y + placement.module_side),
                                COLOUR_QR_DARK);
        }
    }
    // The draw-list calls do not move the layout cursor, so this reserves the gap and the square,
    // pushing the next item below the code.
    ImGui::Dummy(ImVec2(placement.left_gap + placement.side, placement.side));
}

void draw_connection(const FontSet& fonts, const WindowData& data, float width) {
    // The frame is painted when `box` leaves scope at the end of the function, sized to everything
    // laid out in between.
    FramedBox box(width);
    bold_text(fonts, COLOUR_TITLE, "Connection");
    gap(6.0f);
    wrapped_text(COLOUR_SECONDARY, address_line(data.address, data.port), box.inner_right());
    wrapped_text(COLOUR_SECONDARY, audio_format_line(), box.inner_right());
    gap(8.0f);
    ImGui::PushFont(fonts.mono());
    wrapped_text(COLOUR_URL, data.payload, box.inner_right());
    ImGui::PopFont();
}

void draw_status(const FontSet& fonts, const StatusView& view, float width) {
    FramedBox box(width);
    bold_text(fonts, COLOUR_TITLE, "Status");
    gap(8.0f);
    if (view.server_error) {
        wrapped_text(COLOUR_SERVER_STOPPED, "Server stopped: " + *view.server_error, box.inner_right());
        // The early return still closes the box, through its destructor.
        return;
    }
    const StatsSnapshot& stats = view.snapshot;
    if (stats.audio_source_running) {
        coloured_text(COLOUR_RUNNING, "Capturing audio");
    } else {
        coloured_text(COLOUR_NOT_RUNNING, "Capture is not running");
    }
    wrapped_text(COLOUR_SECONDARY, stats_line(stats), box.inner_right());
    const std::string percent = level_percent_text(stats.audio_peak_level);
    // The fill and the label come from the same peak, so a NaN peak shows as an empty bar reading
    // 0%.
    ImGui::ProgressBar(level_fraction(stats.audio_peak_level), ImVec2(box.inner_width(), 0.0f), percent.c_str());
    if (stats.last_audio_error) {
        gap(8.0f);
        wrapped_text(COLOUR_NOT_RUNNING, *stats.last_audio_error, box.inner_right());
    }
}

void draw_frame(const FontSet& fonts, const WindowData& data, const QrMatrix& qr, const StatusView& view) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The borderless window covers the viewport's work area and draws no background of its own;
    // end_frame clears to the background colour instead.
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoBackground;
    ImGui::Begin("##sender", nullptr, flags);
    gap(14.0f);
    draw_title(fonts);
    gap(16.0f);
    paint_qr(qr);
    gap(16.0f);
    // Measured once, after the QR code, so that both boxes share one width and line up.
    const float width = ImGui::GetContentRegionAvail().x;
    draw_connection(fonts, data, width);
    gap(12.0f);
    draw_status(fonts, view, width);
    gap(18.0f);
    ImGui::End();
}

}  // namespace

Result<void> run_window(const WindowData& data) {
    auto fonts = FontSet::discover(MAIN_HEADING_SIZE);
    // The URL's characters are registered before the atlas is first built, which happens inside
    // open.
    fonts.want(data.payload);
    const WindowOptions options{
        .width = 460, .height = 740, .min_width = 380, .min_height = 600, .heading_size = MAIN_HEADING_SIZE};
    auto opened = ToolkitWindow::open(options, std::move(fonts));
    if (!opened) {
        return Error(FAILURE_PREFIX + opened.error().message());
    }
    ToolkitWindow& window = *opened.value();
    // If this fails, the return destroys the still-hidden window through its unique_ptr.
    const auto qr = encode_qr_matrix(data.payload);
    if (!qr) {
        return Error(std::string(FAILURE_PREFIX) + "app creation error: failed to build QR code");
    }
    // Shown only after the QR code exists.
    window.show();
    while (!window.close_requested()) {
        // Noticed within one refresh: the window closes as if the user had closed it.
        if (data.stop && data.stop->requested()) {
            window.request_close();
            // The break skips drawing one more frame after the close is requested.
            break;
        }
        const StatusView view = read_status(data);
        // Error texts can contain characters that are not yet in the atlas; begin_frame rebuilds
        // the atlas for them.
        if (view.server_error) {
            window.fonts().want(*view.server_error);
        }
        if (view.snapshot.last_audio_error) {
            window.fonts().want(*view.snapshot.last_audio_error);
        }
        window.begin_frame();
        draw_frame(window.fonts(), data, qr.value(), view);
        window.end_frame();
        window.wait_for_events(REFRESH_SECONDS);
    }
    return {};
}

}  // namespace velmora
