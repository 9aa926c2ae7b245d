#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>  // before Asio: its awaitable needs std::exchange
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "audio/audio_hub.hpp"
#include "web/http_message.hpp"
#include "web/shared_state.hpp"

namespace velmora {

// The first message of every stream, 82 bytes of compact JSON.
inline constexpr std::string_view FORMAT_MESSAGE =
    R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20})";

// The query of the stream route: `token` exactly once, other fields ignored.
struct StreamQuery {
    std::string token;
};

// The query, or the 400 answer for a missing or repeated `token`.
std::variant<StreamQuery, HttpResponse> take_stream_query(std::string_view query);

// The refusal for a request that is not a WebSocket handshake this connection can switch,
// checked in a fixed order; nothing when it can be upgraded.
std::optional<HttpResponse> check_upgrade_request(const HttpRequest& request);

// Equal length and bytes. The time taken depends only on the lengths, never on where the
// first difference lies, so the pairing token cannot be guessed byte by byte.
bool tokens_equal(std::string_view presented, std::string_view expected) noexcept;

// GET /ws: a refusal, or the hub receiver of an accepted stream. The receiver is subscribed
// before the handshake completes, so chunks published meanwhile wait for this connection.
std::variant<HttpResponse, HubReceiver> stream_upgrade(const SharedState& state,
                                                       const HttpRequest& request);

// Completes the handshake of an accepted request on `socket`, sends the format message and
// then every chunk from `receiver` as one binary message each, until a send fails or the
// receiver lags. Never reads from the client; ends without a close frame. Needs no strand:
// nothing but this coroutine touches the socket.
boost::asio::awaitable<void> run_stream_connection(boost::asio::ip::tcp::socket socket,
                                                   HttpRequest request, HubReceiver receiver);

}  // namespace velmora
