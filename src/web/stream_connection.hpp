#pragma once

#include "core/asio_awaitable.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "web/http_message.hpp"
#include "web/stream_upgrade.hpp"

namespace velmora {

// Completes the handshake of an accepted request on `socket`, sends the format message and
// then every chunk from the accepted stream's receiver as one binary message each (after its
// timing message when the client asked for them), until a send fails or the receiver lags.
// Never reads from the client; ends without a close frame. Needs no strand: nothing but this
// coroutine touches the socket.
boost::asio::awaitable<void> run_stream_connection(boost::asio::ip::tcp::socket socket, HttpRequest request,
                                                   StreamAccepted stream);

}  // namespace velmora
