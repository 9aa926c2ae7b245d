#include "web/stream_session.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "audio/chunk.hpp"
#include "audio/pcm_format.hpp"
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
