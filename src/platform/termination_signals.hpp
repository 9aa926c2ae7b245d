#pragma once

#include <vector>

namespace velmora {

// The signals that ask the sender to end: SIGINT, SIGTERM and, where it exists, SIGHUP.
std::vector<int> termination_signals();

// Ends the process as signal `number` would have ended it (its default action, raised
// again), so the parent sees the real cause.
[[noreturn]] void end_by_signal(int number);

}  // namespace velmora
