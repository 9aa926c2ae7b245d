#pragma once

#include <memory>
#include <utility>  // before Asio: its awaitable needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/error.hpp"
#include "web/router.hpp"

namespace velmora {

// Accepts connections until the listener fails and returns that failure. Each connection
// is served by its own coroutine (HTTP/1.1 with keep-alive, or the audio stream after an
// upgrade) on a strand of the listener's executor; a stream leaves the strand after its
// upgrade and runs on the listener's executor itself.
boost::asio::awaitable<Error> run_service(boost::asio::ip::tcp::acceptor listener,
                                          std::shared_ptr<const Router> router);

// Serves one accepted connection until it closes, times out or is upgraded. An upgraded
// connection's stream is handed to its own coroutine on `stream_executor`, which must not be
// a strand's: nothing but that coroutine touches the socket from then on.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              boost::asio::any_io_executor stream_executor,
                                              std::shared_ptr<const Router> router);

}  // namespace velmora
