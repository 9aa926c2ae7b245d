#pragma once

#include <chrono>
#include <cstdint>

namespace velmora {

// The one clock that listeners are told about: the hub stamps each chunk with it as the chunk
// is published, and /clock answers it, so a listener that has estimated its offset to this
// clock can place every chunk on its own. A steady clock, so that setting the wall clock never
// moves a chunk (on Linux CLOCK_MONOTONIC, on Windows the performance counter); whole
// microseconds, finer than the 21 us between two samples.
inline std::uint64_t sender_clock_us() noexcept {
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

}  // namespace velmora
