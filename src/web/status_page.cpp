/*
 * Builds the status page's HTML from a per-request view: a stats snapshot, the QR SVG, the payload
 * and the test-tone state. `serve_status_page` gathers the view, `render_status_page` chooses the
 * tone texts and the capture paragraph, and `fill_slots` places the seven texts into the "{}"
 * slots of the page template, in order.
 */
#include "web/status_page.hpp"

#include <array>
#include <string>

#include "core/text_format.hpp"
#include "status/capture_view.hpp"
#include "web/html_escape.hpp"
#include "web/page_assets.hpp"

namespace velmora {
namespace {

struct ToneTexts {
    std::string_view paragraph;
    std::string_view form_target;
    std::string_view button_label;
};

// Each tone state shows its own paragraph and a form that posts to the opposite switch path, so
// the button always flips the tone.
constexpr ToneTexts TONE_OFF{"<p class=\"warn\">송신 테스트톤 꺼짐</p>", "/test-tone/on", "송신 테스트톤 켜기"};
constexpr ToneTexts TONE_ON{"<p class=\"ok\">송신 테스트톤 켜짐 · iPhone에서 440Hz 톤이 들려야 합니다.</p>",
                            "/test-tone/off", "송신 테스트톤 끄기"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first branch comes before the running check, so zero frames with an error text holding both
// "screenFrames=" and "audioBuffers=0" shows the no-audio warning even while capture runs.
std::string capture_paragraph(const StatsSnapshot& snapshot, std::string_view error_text, std::string_view hint) {
    const std::string frames = std::to_string(snapshot.audio_frames);
    const std::string peak = format_level(snapshot.audio_peak_level);
    if (snapshot.audio_frames == 0 && contains(error_text, "screenFrames=") && contains(error_text, "audioBuffers=0")) {
        return "<p class=\"warn\">시스템 오디오 미수신 · " + frames + " frames · " +
               format_byte_count(snapshot.audio_bytes) + " · peak " + peak + "</p><p>" + std::string(hint) + "</p>";
    }
    if (snapshot.audio_source_running) {
        return "<p class=\"ok\">캡처 실행 중 · " + frames + " frames · " + format_byte_count(snapshot.audio_bytes) +
               " · peak " + peak + " · rms " + format_level(snapshot.audio_rms_level) + "</p>";
    }
    return "<p class=\"warn\">캡처 중지됨 · " + frames + " frames · " + html_escape(error_text) + " · peak " + peak +
           "</p><p>" + std::string(hint) + "</p>";
}

// Fills the template's slots in order. Slot texts are never scanned for "{}" themselves,
// so a payload or an SVG that holds braces stays as it is.
std::string fill_slots(std::string_view page_template, const std::array<std::string_view, 7>& slots) {
    std::string page;
    // The exact final size when the template has seven "{}" slots, so the page is allocated only
    // once.
    std::size_t size = page_template.size();
    for (const auto slot : slots) {
        size += slot.size();
    }
    page.reserve(size);
    std::size_t next_slot = 0;
    std::size_t position = 0;
    while (true) {
        const auto found = page_template.find("{}", position);
        // Template "a{}b{}c" with slots "X" and "Y" gives "aXbYc". Once all seven slots are used,
        // any further "{}" stays in the page as written.
        if (found == std::string_view::npos || next_slot == slots.size()) {
            page.append(page_template.substr(position));
            return page;
        }
        page.append(page_template.substr(position, found - position));
        page.append(slots[next_slot++]);
        // Skipping the two characters just replaced means the next search starts in the template
        // after the slot.
        position = found + 2;
    }
}

}  // namespace

std::string render_status_page(const StatusPageView& view) {
    const auto& snapshot = view.snapshot;
    const auto [error_text, hint] = capture_hint(snapshot);
    const ToneTexts& tone = view.test_tone_on ? TONE_ON : TONE_OFF;
    const std::string capture = capture_paragraph(snapshot, error_text, hint);
    // Without a last error the block is empty, yet it still uses the seventh slot, so the slots
    // that follow stay in place.
    const std::string error_block =
        snapshot.last_audio_error ? "<code>" + html_escape(*snapshot.last_audio_error) + "</code>" : std::string{};
    // This order must match the order of "{}" in the template, because `fill_slots` matches by
    // position and not by name.
    return fill_slots(status_page_template(), {view.qr_svg, capture, tone.paragraph, tone.form_target,
                                               tone.button_label, view.payload, error_block});
}

HttpResponse serve_status_page(const SharedState& state) {
    const StatusPageView view{capture_snapshot(*state.stats, state.status_file), state.qr_svg, state.payload,
                              state.test_tone->is_on()};
    return make_response(HttpStatus::ok, "text/html; charset=utf-8", render_status_page(view));
}

}  // namespace velmora
