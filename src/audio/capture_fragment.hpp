#pragma once

#include <cstdint>
#include <string_view>

#include "platform/audio_server.hpp"

namespace velmora {

// Frames per fragment that the Linux capture paths (the loopback helper and the device source)
// ask of the audio server for their record streams, chosen by the server's own name
// (platform/audio_server.hpp). Measured with bench/capture-fragments.sh (bench/README.md,
// "Capture fragment"):
//
// PipeWire's pulse server turns a record stream's fragment into a request for the whole audio
// graph's cycle, rounded down to a power of two: 480 frames ran every application on the
// desktop in 256-sample cycles, and 480 or 960 frames made the sink drop stretches of what it
// played. 1024 frames (21.3 ms) is the smallest request that left PipeWire glitch-free, and it
// leaves the graph at PipeWire's own default quantum.
inline constexpr std::uint32_t PIPEWIRE_CAPTURE_FRAGMENT_FRAMES = 1024;
// PulseAudio delivered every size from 480 to 2048 frames without a jump; the smallest, 480
// frames (10 ms), has a sample wait least for its fragment: p99 18 ms from the sink to the
// helper's output against 38 ms at 1024.
inline constexpr std::uint32_t PULSEAUDIO_CAPTURE_FRAGMENT_FRAMES = 480;
// A server that could not be asked, or one of another name, gets the size that was clean on
// both.
//
// A measurement build can ask for another value everywhere (CMake: -DVELMORA_CAPTURE_FRAGMENT_FRAMES=N).
#ifdef VELMORA_CAPTURE_FRAGMENT_FRAMES
inline constexpr std::uint32_t CAPTURE_FRAGMENT_FRAMES = VELMORA_CAPTURE_FRAGMENT_FRAMES;
inline constexpr bool CAPTURE_FRAGMENT_FIXED = true;
#else
inline constexpr std::uint32_t CAPTURE_FRAGMENT_FRAMES = PIPEWIRE_CAPTURE_FRAGMENT_FRAMES;
inline constexpr bool CAPTURE_FRAGMENT_FIXED = false;
#endif

// The fragment for the server that calls itself `server_name` ("" when it could not be asked).
// PulseAudio calls itself "pulseaudio"; PipeWire's pulse server "PulseAudio (on PipeWire x.y.z)".
constexpr std::uint32_t capture_fragment_frames(std::string_view server_name) {
    if (CAPTURE_FRAGMENT_FIXED) {
        return CAPTURE_FRAGMENT_FRAMES;
    }
    return server_name == "pulseaudio" ? PULSEAUDIO_CAPTURE_FRAGMENT_FRAMES : CAPTURE_FRAGMENT_FRAMES;
}

// The fragment for the audio server that answers now; a measurement build's fixed size asks
// no server.
inline std::uint32_t capture_fragment_frames_for_current_server() {
    if (CAPTURE_FRAGMENT_FIXED) {
        return CAPTURE_FRAGMENT_FRAMES;
    }
    return capture_fragment_frames(audio_server_name().value_or(""));
}

}  // namespace velmora
