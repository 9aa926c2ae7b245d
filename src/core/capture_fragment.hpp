#pragma once

#include <cstdint>

namespace velmora {

// Frames per fragment that the Linux capture paths (the loopback helper and the device
// source) ask of the audio server for their record streams: 1024 frames, 21.3 ms at 48000 Hz.
//
// PipeWire's pulse server turns a record stream's fragment into the whole audio graph's
// processing quantum, rounded down to a power of two; a smaller request (480 frames gave a
// 256-sample quantum) makes every application on the desktop run in short cycles, and the
// null and hardware sinks then drop or repeat samples at cycle boundaries. 1024 frames is the
// smallest request that leaves PipeWire at its own default quantum; on PulseAudio it costs
// about one more fragment of latency (bench/README.md, "Capture fragment").
//
// A measurement build can ask for another value (CMake: -DVELMORA_CAPTURE_FRAGMENT_FRAMES=N).
#ifdef VELMORA_CAPTURE_FRAGMENT_FRAMES
inline constexpr std::uint32_t CAPTURE_FRAGMENT_FRAMES = VELMORA_CAPTURE_FRAGMENT_FRAMES;
#else
inline constexpr std::uint32_t CAPTURE_FRAGMENT_FRAMES = 1024;
#endif

}  // namespace velmora
