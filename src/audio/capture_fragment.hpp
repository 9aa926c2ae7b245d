#pragma once

#include <cstdint>

namespace velmora {

// Frames per fragment that the Linux capture paths (the loopback helper and the device
// source) ask of the audio server for their record streams: 1024 frames, 21.3 ms at 48000 Hz.
// (On Windows the device source hands the same number to RtAudio as its callback size.)
//
// PipeWire's pulse server turns a record stream's fragment into a request for the whole audio
// graph's cycle, rounded down to a power of two: 480 frames ran every application on the
// desktop in 256-sample cycles, and 480 or 960 frames made the sink drop stretches of what it
// played. 1024 frames is the smallest request that left PipeWire glitch-free, and it leaves the
// graph at PipeWire's own default quantum; on PulseAudio it costs about 12 ms of latency over
// 960 frames, whose fragments matched the 20 ms blocks (bench/README.md, "Capture fragment").
//
// A measurement build can ask for another value (CMake: -DVELMORA_CAPTURE_FRAGMENT_FRAMES=N).
#ifdef VELMORA_CAPTURE_FRAGMENT_FRAMES
inline constexpr std::uint32_t CAPTURE_FRAGMENT_FRAMES = VELMORA_CAPTURE_FRAGMENT_FRAMES;
#else
inline constexpr std::uint32_t CAPTURE_FRAGMENT_FRAMES = 1024;
#endif

}  // namespace velmora
