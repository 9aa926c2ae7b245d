#include "web/stream_route.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "audio/chunk.hpp"
#include "web/query_string.hpp"
#include "web/send_watchdog.hpp"

namespace velmora {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// Writes to a receiver that has stopped reading never finish once its socket buffers are
// full, and such a receiver would hold its connection forever. A write that cannot finish
// within twice the audio the hub holds means the receiver could only come back lagged, so
// the connection ends then. Idle connections (no audio to send) are never timed out.
constexpr auto STALLED_SEND_LIMIT = 2 * HUB_CAPACITY * std::chrono::milliseconds(CHUNK_MS);

// The handshake can only be finished within the HTTP request's own time limit.
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(30);

// Checking at half the stall limit ends a stalled write between one and one and a half limits.
constexpr auto WATCHDOG_PERIOD = STALLED_SEND_LIMIT / 2;

HttpResponse bad_request(std::string body) {
    return make_response(HttpStatus::bad_request, TEXT_PLAIN_UTF8, std::move(body));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_ignoring_case(std::string_view text, std::string_view lower_part) {
    if (lower_part.size() > text.size()) {
        return false;
    }
    for (std::size_t start = 0; start + lower_part.size() <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < lower_part.size() && ascii_lower(text[start + i]) == lower_part[i]) {
            ++i;
        }
        if (i == lower_part.size()) {
            return true;
        }
    }
    return false;
}

// Beast's own handshake checks differ in detail (it wants a Host and an "upgrade" token),
// so it gets the request our checks accepted in its plain form.
websocket::request_type plain_handshake_request(const HttpRequest& request) {
    websocket::request_type plain(http::verb::get, request.target(), 11);
    const auto host = request[http::field::host];
    plain.set(http::field::host, host.empty() ? boost::beast::string_view("localhost") : host);
    plain.set(http::field::connection, "upgrade");
    plain.set(http::field::upgrade, "websocket");
    plain.set(http::field::sec_websocket_version, "13");
    plain.set(http::field::sec_websocket_key, request[http::field::sec_websocket_key]);
    return plain;
}

}  // namespace

std::variant<StreamQuery, HttpResponse> take_stream_query(std::string_view query) {
    std::optional<std::string> token;
    for (auto& [name, value] : parse_form_urlencoded(query)) {
        if (name != "token") {
            continue;
        }
        if (token) {
            return bad_request("Failed to deserialize query string: duplicate field `token`");
        }
        token = std::move(value);
    }
    if (!token) {
        return bad_request("Failed to deserialize query string: missing field `token`");
    }
    return StreamQuery{std::move(*token)};
}

std::optional<HttpResponse> check_upgrade_request(const HttpRequest& request) {
    const auto connection = request.find(http::field::connection);
    if (connection == request.end() || !contains_ignoring_case(std_view(connection->value()), "upgrade")) {
        return bad_request("Connection header did not include 'upgrade'");
    }
    const auto upgrade = request.find(http::field::upgrade);
    if (upgrade == request.end() || !boost::beast::iequals(upgrade->value(), "websocket")) {
        return bad_request("`Upgrade` header did not include 'websocket'");
    }
    const auto version = request.find(http::field::sec_websocket_version);
    if (version == request.end() || version->value() != "13") {
        return bad_request("`Sec-WebSocket-Version` header did not include '13'");
    }
    if (request.find(http::field::sec_websocket_key) == request.end()) {
        return bad_request("`Sec-WebSocket-Key` header missing");
    }
    // HTTP/1.0 has no protocol switch, and a HEAD request cannot carry one.
    if (request.version() != 11 || request.method() != http::verb::get) {
        return make_response(HttpStatus::upgrade_required, TEXT_PLAIN_UTF8,
                             "WebSocket request couldn't be upgraded since no upgrade state was present");
    }
    return std::nullopt;
}

bool tokens_equal(std::string_view presented, std::string_view expected) noexcept {
    if (presented.size() != expected.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
    }
    return difference == 0;
}

std::variant<HttpResponse, HubReceiver> stream_upgrade(const SharedState& state,
                                                       const HttpRequest& request) {
    const auto query = split_target(std_view(request.target())).query;
    auto taken = take_stream_query(query);
    if (auto* refusal = std::get_if<HttpResponse>(&taken)) {
        return std::move(*refusal);
    }
    if (auto refusal = check_upgrade_request(request)) {
        return std::move(*refusal);
    }
    if (!tokens_equal(std::get<StreamQuery>(taken).token, state.token)) {
        return make_response(HttpStatus::unauthorized);
    }
    return state.hub.subscribe();
}

boost::asio::awaitable<void> run_stream_connection(boost::asio::ip::tcp::socket socket,
                                                   HttpRequest request, HubReceiver receiver) {
    using boost::asio::redirect_error;
    using boost::asio::use_awaitable;

    // No compression support compiled in: the audio goes out exactly as produced. A plain
    // socket below: the watchdog bounds every write, so no per-operation timer is needed.
    websocket::stream<boost::asio::ip::tcp::socket, false> ws(std::move(socket));
    ws.auto_fragment(false);
    SendWatchdog watchdog(co_await boost::asio::this_coro::executor, ws.next_layer(), WATCHDOG_PERIOD);

    boost::system::error_code ec;
    watchdog.write_started(HANDSHAKE_LIMIT);
    co_await ws.async_accept(plain_handshake_request(request), redirect_error(use_awaitable, ec));
    watchdog.write_finished();
    if (ec) {
        co_return;
    }

    ws.text(true);
    watchdog.write_started(STALLED_SEND_LIMIT);
    co_await ws.async_write(boost::asio::buffer(FORMAT_MESSAGE), redirect_error(use_awaitable, ec));
    watchdog.write_finished();
    if (ec) {
        co_return;
    }

    ws.binary(true);
    while (true) {
        auto received = co_await receiver.receive();
        const auto* chunk = std::get_if<PcmChunk>(&received);
        if (!chunk) {
            co_return;  // lagged or closed
        }
        watchdog.write_started(STALLED_SEND_LIMIT);
        co_await ws.async_write(boost::asio::buffer(**chunk), redirect_error(use_awaitable, ec));
        watchdog.write_finished();
        if (ec) {
            co_return;
        }
    }
}

}  // namespace velmora
