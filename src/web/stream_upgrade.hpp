#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/audio_hub.hpp"
#include "web/http_message.hpp"
#include "web/shared_state.hpp"

namespace velmora {

// The query of the stream route: `token` exactly once, other fields ignored.
struct StreamQuery {
    std::string token;
};

// The query, or the 400 answer for a missing or repeated `token`.
std::variant<StreamQuery, HttpResponse> take_stream_query(std::string_view query);

// The refusal for a request that is not a WebSocket handshake this connection can switch,
// checked in a fixed order; nothing when it can be upgraded.
std::optional<HttpResponse> check_upgrade_request(const HttpRequest& request);

// A `Sec-WebSocket-Key` value: 16 bytes in base64 (RFC 6455).
bool is_websocket_key(std::string_view key) noexcept;

// Equal length and bytes. The time taken depends only on the lengths, never on where the
// first difference lies, so the pairing token cannot be guessed byte by byte.
bool tokens_equal(std::string_view presented, std::string_view expected) noexcept;

// GET /ws: a refusal, or the hub receiver of an accepted stream. The receiver is subscribed
// before the handshake completes, so chunks published meanwhile wait for this connection.
std::variant<HttpResponse, HubReceiver> stream_upgrade(const SharedState& state, const HttpRequest& request);

}  // namespace velmora
