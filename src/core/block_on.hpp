#pragma once

#include <optional>

#include "core/asio_awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace velmora {

// Runs `task` on `executor` and blocks the calling thread (never a worker) until it ends.
// Works for results that cannot be default-constructed, which use_future alone requires.
template <class T>
T block_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
    std::optional<T> result;
    boost::asio::co_spawn(
        executor, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); },
        boost::asio::use_future)
        .get();
    return std::move(*result);
}

}  // namespace velmora
