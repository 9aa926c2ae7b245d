#pragma once

#include <memory>

#include "core/asio_awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "web/router.hpp"

namespace velmora {

// Serves one accepted connection until it closes, times out or is upgraded. An upgraded
// connection's stream is handed to its own coroutine on `stream_executor`, which must not be
// a strand's: nothing but that coroutine touches the socket from then on.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              boost::asio::any_io_executor stream_executor,
                                              std::shared_ptr<const Router> router);

}  // namespace velmora
