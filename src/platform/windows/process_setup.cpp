#include "platform/process_setup.hpp"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace velmora {

void prepare_sender_process() {
    // Sockets on Windows have no open-file limit to raise and no SIGPIPE; the C runtime's
    // stream limit matters only for stdio, which the sender barely uses.
    _setmaxstdio(8192);
    // Lines end with a single line feed on every OS: the C runtime's text mode would turn
    // each into CR LF on the way out, which a reader of the ready lines would take into the
    // payload.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Windows has no SIGPIPE: a write to a pipe whose reader left only fails.
void prepare_listener_process() {}

}  // namespace velmora
