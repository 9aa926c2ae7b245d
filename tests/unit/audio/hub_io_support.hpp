#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "audio/chunk.hpp"
#include "support/numbered_chunk.hpp"

namespace velmora::testing {

// Runs whatever is ready on `io`, even after it ran out of work before.
inline void poll(boost::asio::io_context& io) {
    if (io.stopped()) {
        io.restart();
    }
    io.poll();
}

// Runs `io` on this thread until `done` holds; false when `limit` passes first.
inline bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (io.stopped()) {
            io.restart();
        }
        io.run_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits (without an io_context) until `done` holds; false when `limit` passes first.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using test::number_of;
using test::numbered_chunk;

}  // namespace velmora::testing
