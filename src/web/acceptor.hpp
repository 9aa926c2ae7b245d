#pragma once

#include <cstdint>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/result.hpp"

namespace velmora {

// The start of a bind failure's message; window mode recognises a busy port by it.
inline constexpr std::string_view BIND_FAILURE_CONTEXT = "failed to bind";

// An acceptor listening on 0.0.0.0:port; port 0 lets the system pick a free port.
// Fails with BIND_FAILURE_CONTEXT, " 0.0.0.0:PORT" and the system error as cause.
Result<boost::asio::ip::tcp::acceptor> bind_acceptor(const boost::asio::any_io_executor& executor, std::uint16_t port);

}  // namespace velmora
