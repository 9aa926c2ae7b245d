#pragma once

#include <atomic>

namespace velmora {

// The status page's test-tone switch. Atomicity is all it needs: no other data is
// published through it, and the tone task may see a change one tick late.
class TestToneSwitch {
public:
    void set(bool on) noexcept { on_.store(on, std::memory_order_relaxed); }
    bool is_on() const noexcept { return on_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> on_{false};
};

}  // namespace velmora
