#include "platform/termination_signals.hpp"

#include <csignal>
#include <cstdlib>

namespace velmora {

std::vector<int> termination_signals() { return {SIGINT, SIGTERM}; }

void end_by_signal(int number) {
    std::signal(number, SIG_DFL);
    std::raise(number);
    // The C runtime's default action ends the process with status 3; kept if it returns.
    std::_Exit(3);
}

}  // namespace velmora
