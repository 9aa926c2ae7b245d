#include "web/http_session.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "web/stream_session.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::redirect_error;
using asio::use_awaitable;

// A client gets this long to send a whole request (and to take the answer), and an idle
// keep-alive connection is closed after it.
constexpr auto HTTP_TIMEOUT = std::chrono::seconds(30);
// Our routes look at the request line and a few headers only; no route reads a body.
constexpr std::uint32_t HEADER_LIMIT = 8 * 1024;
constexpr std::uint64_t BODY_LIMIT = 16 * 1024;
// What a connection may have buffered at once: one request's header and body. A client that
// sends more before it is answered is cut off instead of growing the buffer.
constexpr std::size_t READ_BUFFER_LIMIT = HEADER_LIMIT + BODY_LIMIT;

// No route reads a body, so a chunked one (whose extensions and trailers have no size bound
// of their own) is refused outright. The body stays unread, so the connection then closes.
HttpResponse transfer_encoding_refusal() {
    HttpResponse response = make_response(HttpStatus::not_implemented, TEXT_PLAIN_UTF8,
                                          "Transfer-Encoding is not supported: no route reads a request body\n");
    response.keep_alive(false);
    return response;
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, asio::any_io_executor stream_executor,
                                       std::shared_ptr<const Router> router) {
    boost::system::error_code ec;
    // Each message should leave as soon as it is written, not wait for more to coalesce.
    socket.set_option(asio::ip::tcp::no_delay(true), ec);

    boost::beast::tcp_stream stream(std::move(socket));
    boost::beast::flat_buffer buffer(READ_BUFFER_LIMIT);
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(HEADER_LIMIT);
        parser.body_limit(BODY_LIMIT);
        stream.expires_after(HTTP_TIMEOUT);
        co_await http::async_read_header(stream, buffer, parser, redirect_error(use_awaitable, ec));
        if (ec) {
            // Closed, timed out, or not a request we are willing to read: hang up.
            co_return;
        }
        const bool has_transfer_encoding = parser.get().count(http::field::transfer_encoding) > 0;
        if (!has_transfer_encoding) {
            co_await http::async_read(stream, buffer, parser, redirect_error(use_awaitable, ec));
            if (ec) {
                co_return;
            }
        }
        HttpRequest request = parser.release();
        RouteOutcome outcome = has_transfer_encoding ? RouteOutcome(transfer_encoding_refusal()) : router->route(request);

        if (auto* accepted = std::get_if<StreamAccepted>(&outcome)) {
            // The stream goes on without the strand, whose hand-over on every completion is most
            // of the cost of a message: its handlers follow the coroutine's plain executor. The
            // socket object itself moves, so its descriptor is never released and registered
            // again (which Windows cannot always do).
            asio::co_spawn(stream_executor,
                           run_stream_connection(stream.release_socket(), std::move(request),
                                                 std::move(accepted->receiver)),
                           asio::detached);
            co_return;
        }

        HttpResponse& response = std::get<HttpResponse>(outcome);
        const bool keep_alive = request.keep_alive() && response.keep_alive();
        response.version(request.version());
        response.keep_alive(keep_alive);
        stream.expires_after(HTTP_TIMEOUT);
        co_await http::async_write(stream, response, redirect_error(use_awaitable, ec));
        if (ec) {
            co_return;
        }
        if (!keep_alive) {
            stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

}  // namespace velmora
