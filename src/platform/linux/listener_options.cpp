#include "platform/listener_options.hpp"

namespace velmora {

std::error_code apply_listener_options(boost::asio::ip::tcp::acceptor& acceptor) {
    // On Linux SO_REUSEADDR only lets a new listener past TIME_WAIT; it never admits a
    // second listener on a port that is being listened on.
    boost::system::error_code ec;
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    return ec;
}

}  // namespace velmora
