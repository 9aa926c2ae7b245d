#include "web/http_service.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "web/stream_route.hpp"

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
// After the process runs out of descriptors, accepting again at once would only spin.
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds(100);

// Failures that concern one incoming connection or a passing shortage, not the listener.
bool is_transient_accept_error(const boost::system::error_code& ec) {
    namespace errc = boost::system::errc;
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == errc::protocol_error || ec == asio::error::interrupted ||
           ec == asio::error::would_block || ec == asio::error::try_again;
}

bool is_resource_shortage(const boost::system::error_code& ec) {
    namespace errc = boost::system::errc;
    return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, asio::any_io_executor stream_executor,
                                       std::shared_ptr<const Router> router) {
    boost::system::error_code ec;
    // Each message should leave as soon as it is written, not wait for more to coalesce.
    socket.set_option(asio::ip::tcp::no_delay(true), ec);

    boost::beast::tcp_stream stream(std::move(socket));
    boost::beast::flat_buffer buffer;
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(HEADER_LIMIT);
        parser.body_limit(BODY_LIMIT);
        stream.expires_after(HTTP_TIMEOUT);
        co_await http::async_read(stream, buffer, parser, redirect_error(use_awaitable, ec));
        if (ec) {
            // Closed, timed out, or not a request we are willing to read: hang up.
            co_return;
        }
        HttpRequest request = parser.release();
        RouteOutcome outcome = router->route(request);

        if (auto* accepted = std::get_if<StreamAccepted>(&outcome)) {
            // The stream goes on without the strand (whose hand-over on every completion is most
            // of the cost of a message): its coroutine runs on the plain executor, which is where
            // every completion of the socket is then delivered. The socket object itself moves
            // over; releasing its descriptor and assigning it anew would need a system call that
            // Windows does not always offer for sockets.
            asio::ip::tcp::socket streaming = stream.release_socket();
            asio::co_spawn(stream_executor,
                           run_stream_connection(std::move(streaming), std::move(request),
                                                 std::move(accepted->receiver)),
                           asio::detached);
            co_return;
        }

        HttpResponse& response = std::get<HttpResponse>(outcome);
        const bool keep_alive = request.keep_alive();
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

asio::awaitable<Error> run_service(asio::ip::tcp::acceptor listener,
                                   std::shared_ptr<const Router> router) {
    const auto executor = listener.get_executor();
    while (true) {
        boost::system::error_code ec;
        asio::ip::tcp::socket socket = co_await listener.async_accept(
            asio::any_io_executor(asio::make_strand(executor)), redirect_error(use_awaitable, ec));
        if (ec) {
            if (!is_transient_accept_error(ec)) {
                co_return Error("failed to accept a connection", {os_error_text(ec)});
            }
            if (is_resource_shortage(ec)) {
                asio::steady_timer pause(executor, ACCEPT_RETRY_DELAY);
                co_await pause.async_wait(redirect_error(use_awaitable, ec));
            }
            continue;
        }
        const auto connection_executor = socket.get_executor();
        asio::co_spawn(connection_executor, serve_connection(std::move(socket), executor, router),
                       asio::detached);
    }
}

}  // namespace velmora
