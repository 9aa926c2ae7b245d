#include "web/http_session.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "web/stream_connection.hpp"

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
constexpr std::uint64_t BODY_LIMIT = std::uint64_t{16} * 1024;
// What a connection may have buffered at once: one request's header and body. A client that
// sends more before it is answered is cut off instead of growing the buffer.
constexpr std::size_t READ_BUFFER_LIMIT = HEADER_LIMIT + BODY_LIMIT;
// How long, and for how many bytes, a refused client's remaining bytes are read before its
// connection closes.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = std::size_t{1024} * 1024;

// An answer after which the connection closes: what follows the request on it cannot be
// told apart from the request's own bytes.
HttpResponse closing_refusal(HttpStatus status, std::string text) {
    HttpResponse response = make_response(status, TEXT_PLAIN_UTF8, std::move(text));
    response.keep_alive(false);
    return response;
}

// No route reads a body, so a chunked one (whose extensions and trailers have no size bound
// of their own) is refused outright. The body stays unread, so the connection then closes.
HttpResponse transfer_encoding_refusal() {
    return closing_refusal(HttpStatus::not_implemented,
                           "Transfer-Encoding is not supported: no route reads a request body\n");
}

// A request the parser would not take: the client is told why, where there is a why to tell.
// A connection that closed, timed out or overfilled its buffer just ends.
std::optional<HttpResponse> parse_refusal(const boost::system::error_code& ec, const HttpRequest& partial) {
    if (ec.category() != make_error_code(http::error::end_of_stream).category()) {
        return std::nullopt;
    }
    switch (static_cast<http::error>(ec.value())) {
        case http::error::end_of_stream:
        case http::error::partial_message:
        case http::error::buffer_overflow:
        case http::error::need_more:
        case http::error::need_buffer:
        case http::error::stale_parser:
        case http::error::short_read: return std::nullopt;
        case http::error::bad_transfer_encoding: return transfer_encoding_refusal();
        case http::error::bad_content_length:
            // Beside a Transfer-Encoding (which came first) it is that header that is refused.
            if (partial.count(http::field::transfer_encoding) > 0) {
                return transfer_encoding_refusal();
            }
            return closing_refusal(HttpStatus::bad_request, "Content-Length is not one whole number\n");
        case http::error::header_limit:
            return closing_refusal(HttpStatus::request_header_fields_too_large, "request header too large\n");
        case http::error::body_limit: return closing_refusal(HttpStatus::payload_too_large, "request body too large\n");
        case http::error::bad_line_ending:
            return closing_refusal(HttpStatus::bad_request, "lines must end with CR LF\n");
        default: return closing_refusal(HttpStatus::bad_request, "malformed request\n");
    }
}

// Writes the last answer of a connection and ends the sending side. What the client still
// sends is read and dropped for a little while (up to a bound) before the connection closes:
// closing with unread bytes would reset it, and the reset can destroy the answer before the
// client has read it.
asio::awaitable<void> send_final(boost::beast::tcp_stream& stream, HttpResponse response) {
    response.keep_alive(false);
    stream.expires_after(HTTP_TIMEOUT);
    boost::system::error_code ec;
    co_await http::async_write(stream, response, redirect_error(use_awaitable, ec));
    if (ec) {
        co_return;
    }
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::array<char, 4096> discard;
    std::size_t drained = 0;
    stream.expires_after(LINGER_TIME);
    while (!ec && drained < LINGER_BYTES) {
        drained += co_await stream.async_read_some(asio::buffer(discard), redirect_error(use_awaitable, ec));
    }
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
        const bool has_transfer_encoding = !ec && parser.get().count(http::field::transfer_encoding) > 0;
        if (!ec && !has_transfer_encoding) {
            co_await http::async_read(stream, buffer, parser, redirect_error(use_awaitable, ec));
        }
        if (ec) {
            // Closed or timed out: hang up. Not a request we are willing to read: say why first.
            if (auto refusal = parse_refusal(ec, parser.get())) {
                co_await send_final(stream, std::move(*refusal));
            }
            co_return;
        }
        HttpRequest request = parser.release();
        RouteOutcome outcome =
            has_transfer_encoding ? RouteOutcome(transfer_encoding_refusal()) : router->route(request);

        if (auto* accepted = std::get_if<StreamAccepted>(&outcome)) {
            // The stream goes on without the strand, whose hand-over on every completion is most
            // of the cost of a message: its handlers follow the coroutine's plain executor. The
            // socket object itself moves, so its descriptor is never released and registered
            // again (which Windows cannot always do).
            asio::co_spawn(stream_executor,
                           run_stream_connection(stream.release_socket(), std::move(request), std::move(*accepted)),
                           asio::detached);
            co_return;
        }

        HttpResponse& response = std::get<HttpResponse>(outcome);
        const bool keep_alive = request.keep_alive() && response.keep_alive();
        response.version(request.version());
        if (!keep_alive) {
            co_await send_final(stream, std::move(response));
            co_return;
        }
        // An HTTP/1.0 client takes the connection as closing unless the answer says otherwise,
        // and would wait for an end that never comes; an HTTP/1.1 answer stays as it is.
        response.keep_alive(true);
        stream.expires_after(HTTP_TIMEOUT);
        co_await http::async_write(stream, response, redirect_error(use_awaitable, ec));
        if (ec) {
            co_return;
        }
    }
}

}  // namespace velmora
