#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/audio_hub.hpp"
#include "web/http_message.hpp"
#include "web/shared_state.hpp"
#include "web/token_query.hpp"

namespace velmora {

// The query of the stream route: `token` exactly once, `timing` at most once (0 or 1), other
// fields ignored.
struct StreamQuery {
    std::string token;
    bool timing = false;  // a timing message before each chunk
};

// The query, or the 400 answer for a missing or repeated `token`, or else for a repeated
// `timing` or one that is neither 0 nor 1.
std::variant<StreamQuery, HttpResponse> take_stream_query(std::string_view query);

// A request that the stream route accepted: the connection becomes a WebSocket fed by this
// receiver, with a timing message before each chunk when the client asked for them.
struct StreamAccepted {
    HubReceiver receiver;
    bool timing = false;
};

// The refusal for a request that is not a WebSocket handshake this connection can switch,
// checked in a fixed order; nothing when it can be upgraded.
std::optional<HttpResponse> check_upgrade_request(const HttpRequest& request);

// A `Sec-WebSocket-Key` value: 16 bytes in base64 (RFC 6455).
bool is_websocket_key(std::string_view key) noexcept;

// GET /ws: a refusal, or the accepted stream. Its receiver is subscribed before the handshake
// completes, so chunks published meanwhile wait for this connection.
std::variant<HttpResponse, StreamAccepted> stream_upgrade(const SharedState& state, const HttpRequest& request);

}  // namespace velmora
