#pragma once

#include <cstddef>
#include <memory>

#include <pulse/simple.h>

namespace velmora::bench {

struct PulseStreamFree {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};
using PulseStream = std::unique_ptr<pa_simple, PulseStreamFree>;

// Streams in the wire format (32-bit float stereo at 48 kHz), so that what a tool plays is
// what the capture delivers, sample for sample. Null with `error` set when the server refuses.

// Playback on the default sink, holding `buffer_frames` ahead of the sink.
PulseStream open_player(const char* client, const char* stream, std::size_t buffer_frames, int& error);
// Recording of `device` in fragments of `fragment_frames`.
PulseStream open_recorder(const char* client, const char* device, const char* stream, std::size_t fragment_frames,
                          int& error);

}  // namespace velmora::bench
