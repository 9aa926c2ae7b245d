#pragma once

#include <string>
#include <string_view>

#include "audio/audio_stats.hpp"
#include "web/http_message.hpp"
#include "web/shared_state.hpp"

namespace velmora {

// Everything the status page shows, gathered once per request.
struct StatusPageView {
    StatsSnapshot snapshot;  // with the status file already laid over it
    std::string_view qr_svg;
    std::string_view payload;
    bool test_tone_on = false;
};

std::string render_status_page(const StatusPageView& view);

// GET /: 200, text/html.
HttpResponse serve_status_page(const SharedState& state);

}  // namespace velmora
