#pragma once

#include <memory>

#include "core/asio_awaitable.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "core/error.hpp"
#include "web/router.hpp"

namespace velmora {

// Accepts connections until the acceptor fails and returns that failure. Each connection
// is served by its own coroutine (HTTP/1.1 with keep-alive, or the audio stream after an
// upgrade) on a strand of the acceptor's executor; a stream leaves the strand after its
// upgrade and runs on the acceptor's executor itself.
boost::asio::awaitable<Error> run_service(boost::asio::ip::tcp::acceptor acceptor,
                                          std::shared_ptr<const Router> router);

}  // namespace velmora
