#pragma once

#include <string_view>

#include "audio/pcm_format.hpp"

namespace velmora {

// What velmora-listen keeps queued in front of the output device: the device asks for
// `block_frames` at a time and holds at most `blocks` of them. Everything queued there is
// heard that much later, so the queue is as short as the server plays without running dry.
struct OutputQueue {
    unsigned block_frames;
    unsigned blocks;

    // Rounded up: the buffer must hold a whole block.
    constexpr unsigned block_ms() const { return (block_frames * 1000 + SAMPLE_RATE - 1) / SAMPLE_RATE; }
    constexpr unsigned queue_ms() const { return block_frames * blocks * 1000 / SAMPLE_RATE; }
};

// Measured with bench/listen-output-queues.sh (bench/README.md, "Through a listener"): on
// PulseAudio, from the sink playing to the listener's output playing, p50 67 ms with four 10 ms
// blocks, 54 ms with two, 39 ms with two 5 ms blocks and 34 ms with four 2.5 ms blocks, which
// also played ten minutes without an underrun. A single block let the server run short.
inline constexpr OutputQueue PULSEAUDIO_OUTPUT_QUEUE{120, 4};
// PipeWire's pulse server turns a short playback queue into a request for short cycles of the
// whole audio graph, as the capture fragment did; PipeWire and a server that could not be asked
// keep the four 10 ms blocks.
inline constexpr OutputQueue DEFAULT_OUTPUT_QUEUE{480, 4};

// Playing in step: four 10 ms blocks on every server (see run_listener).
inline constexpr OutputQueue SYNCED_OUTPUT_QUEUE{480, 4};

// A measurement build can ask for another queue on every server (CMake:
// -DVELMORA_LISTEN_OUTPUT_QUEUE=240x2).
#if defined(VELMORA_LISTEN_BLOCK_FRAMES) && defined(VELMORA_LISTEN_DEVICE_BLOCKS)
inline constexpr OutputQueue FIXED_OUTPUT_QUEUE{VELMORA_LISTEN_BLOCK_FRAMES, VELMORA_LISTEN_DEVICE_BLOCKS};
inline constexpr bool OUTPUT_QUEUE_FIXED = true;
#else
inline constexpr OutputQueue FIXED_OUTPUT_QUEUE = DEFAULT_OUTPUT_QUEUE;
inline constexpr bool OUTPUT_QUEUE_FIXED = false;
#endif

// The queue for the server that calls itself `server_name` ("" when it could not be asked).
constexpr OutputQueue output_queue_for(std::string_view server_name) {
    if (OUTPUT_QUEUE_FIXED) {
        return FIXED_OUTPUT_QUEUE;
    }
    return server_name == "pulseaudio" ? PULSEAUDIO_OUTPUT_QUEUE : DEFAULT_OUTPUT_QUEUE;
}

// The queue for the audio server that answers now; a measurement build's fixed queue asks no
// server.
OutputQueue output_queue_for_current_server();

}  // namespace velmora
