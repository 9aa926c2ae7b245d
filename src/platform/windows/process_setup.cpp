#include "platform/process_setup.hpp"

#include <cstdio>

namespace velmora {

void prepare_sender_process() {
    // Sockets on Windows have no open-file limit to raise and no SIGPIPE; the C runtime's
    // stream limit matters only for stdio, which the sender barely uses.
    _setmaxstdio(8192);
}

}  // namespace velmora
