/*
 * Picks the output queue by asking the running audio server's name, unless a measurement build
 * fixed one.
 */
#include "listen/output_queue.hpp"

#include "platform/audio_server.hpp"

namespace velmora {

// A server that does not answer gives "", which output_queue_for maps to the default queue.
OutputQueue output_queue_for_current_server() {
    if (OUTPUT_QUEUE_FIXED) {
        return FIXED_OUTPUT_QUEUE;
    }
    return output_queue_for(audio_server_name().value_or(""));
}

}  // namespace velmora
