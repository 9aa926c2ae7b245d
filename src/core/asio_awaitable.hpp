#pragma once

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>, so a file
// that happens to include it first fails to compile. Everything that needs Asio's awaitable
// includes it through here, ahead of any other Asio header.
#include <utility>

#include <boost/asio/awaitable.hpp>
