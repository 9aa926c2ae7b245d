/*
 * Runs the accept loop. Each accepted socket gets a fresh strand and is handed to serve_connection
 * in a detached coroutine, and the loop goes straight back to accepting. Accept errors either end
 * the loop with an Error or are passed over; descriptor and memory shortages also wait
 * ACCEPT_RETRY_DELAY before the next try. The router is shared with every connection through its
 * shared_ptr.
 */
#include "web/http_service.hpp"

#include <chrono>
#include <utility>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "web/http_session.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using asio::redirect_error;
using asio::use_awaitable;

// After the process runs out of descriptors, accepting again at once would only spin.
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds(100);

// Failures that concern one incoming connection or a passing shortage, not the acceptor.
bool is_transient_accept_error(const boost::system::error_code& ec) {
    namespace errc = boost::system::errc;
    // Any code outside this set ends run_service with an Error.
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == errc::protocol_error ||
           ec == asio::error::interrupted || ec == asio::error::would_block || ec == asio::error::try_again;
}

bool is_resource_shortage(const boost::system::error_code& ec) {
    namespace errc = boost::system::errc;
    // These are the transient cases where trying again at once would meet the same shortage.
    return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

asio::awaitable<Error> run_service(asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router) {
    const auto executor = acceptor.get_executor();
    while (true) {
        boost::system::error_code ec;
        asio::ip::tcp::socket socket = co_await acceptor.async_accept(
            asio::any_io_executor(asio::make_strand(executor)), redirect_error(use_awaitable, ec));
        if (ec) {
            if (!is_transient_accept_error(ec)) {
                co_return Error("failed to accept a connection", {os_error_text(ec)});
            }
            if (is_resource_shortage(ec)) {
                asio::steady_timer pause(executor, ACCEPT_RETRY_DELAY);
                // The wait's own result goes into ec, which is not looked at, and the next
                // iteration starts with a fresh ec.
                co_await pause.async_wait(redirect_error(use_awaitable, ec));
            }
            continue;
        }
        const auto connection_executor = socket.get_executor();
        // The plain executor is passed along so an upgraded stream can leave the strand.
        asio::co_spawn(connection_executor, serve_connection(std::move(socket), executor, router), asio::detached);
    }
}

}  // namespace velmora
