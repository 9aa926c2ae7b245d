#include "platform/termination_signals.hpp"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace velmora {

std::vector<int> termination_signals() { return {SIGINT, SIGTERM, SIGHUP}; }

void end_by_signal(int number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(number, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    // Not reached for a signal whose default action ends the process.
    _exit(128 + number);
}

}  // namespace velmora
