#pragma once

#include <memory>
#include <variant>

#include "web/http_message.hpp"
#include "web/request_origin.hpp"
#include "web/shared_state.hpp"
#include "web/stream_upgrade.hpp"

namespace velmora {

using RouteOutcome = std::variant<HttpResponse, StreamAccepted>;

// The fixed route table of the local service. Paths match exactly (query ignored, no
// trailing-slash redirect); GET routes also answer HEAD with the same status and headers.
// Requests addressed to a name that is not this computer's, and pages of other sites that try
// to switch the tone, open the stream or read the clock, are refused before any route sees
// them.
class Router {
public:
    Router(std::shared_ptr<const SharedState> state, LocalNames names);

    RouteOutcome route(const HttpRequest& request) const;

    const SharedState& state() const noexcept { return *state_; }

private:
    std::shared_ptr<const SharedState> state_;
    LocalNames names_;
};

}  // namespace velmora
