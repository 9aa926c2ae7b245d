#pragma once

#include <chrono>

namespace velmora {

// The listener's own clock in milliseconds, for readings of the sender's clock and the times
// audio is heard: a steady one, so that setting the wall clock moves nothing.
inline double listener_clock_ms() noexcept {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace velmora
