/*
 * Opens, configures, binds and listens in that order, stopping at the first failure: each later
 * step runs only while neither error is set, and whichever error is set is reported as the cause.
 */
#include "web/acceptor.hpp"

#include <string>

#include "platform/acceptor_options.hpp"

namespace velmora {

Result<boost::asio::ip::tcp::acceptor> bind_acceptor(const boost::asio::any_io_executor& executor, std::uint16_t port) {
    using boost::asio::ip::tcp;
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::any(), port);
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    std::error_code option_error;
    if (!ec) {
        // Options are applied before bind so that they take effect on the bound socket.
        option_error = apply_acceptor_options(acceptor);
    }
    if (!ec && !option_error) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec && !option_error) {
        acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    }
    if (ec || option_error) {
        return Error(std::string(BIND_FAILURE_CONTEXT) + " 0.0.0.0:" + std::to_string(port),
                     {ec ? os_error_text(ec) : os_error_text(option_error)});
    }
    return acceptor;
}

}  // namespace velmora
