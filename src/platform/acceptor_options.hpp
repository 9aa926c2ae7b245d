#pragma once

#include <system_error>

#include <boost/asio/ip/tcp.hpp>

namespace velmora {

// Socket options for the service's acceptor (its listening socket), set after open and
// before bind. A second acceptor on the same port must fail to bind on every platform, while a restarted sender
// must not fail because of connections left in TIME_WAIT. No child process inherits it.
std::error_code apply_acceptor_options(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace velmora
