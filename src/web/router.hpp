#pragma once

#include <memory>
#include <variant>

#include "audio/audio_hub.hpp"
#include "web/http_message.hpp"
#include "web/request_origin.hpp"
#include "web/shared_state.hpp"

namespace velmora {

// A request that the stream route accepted: the connection becomes a WebSocket fed by
// this receiver.
struct StreamAccepted {
    HubReceiver receiver;
};

using RouteOutcome = std::variant<HttpResponse, StreamAccepted>;

// The fixed route table of the local service. Paths match exactly (query ignored, no
// trailing-slash redirect); GET routes also answer HEAD with the same status and headers.
// Requests addressed to a name that is not this computer's, and pages of other sites that try
// to switch the tone or open the stream, are refused before any route sees them.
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
