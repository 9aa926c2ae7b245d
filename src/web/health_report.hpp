#pragma once

#include <string>

#include "audio/audio_stats.hpp"
#include "web/http_message.hpp"
#include "web/shared_state.hpp"

namespace velmora {

// The compact JSON health report for a statistics snapshot, keys in their fixed order.
std::string health_json(const StatsSnapshot& snapshot);

// GET /health: 200, application/json.
HttpResponse serve_health(const SharedState& state);

}  // namespace velmora
