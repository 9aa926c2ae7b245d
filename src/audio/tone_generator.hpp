#pragma once

#include "audio/chunk.hpp"

namespace velmora {

// A 440 Hz sine at 48 kHz in single precision, the same sample on both channels.
// The phase runs on from chunk to chunk and is never reset, so pausing the generator
// (not calling it) and resuming continues the waveform where it stopped.
class ToneGenerator {
public:
    // 2π × 440 / 48000 evaluated in f32 (bit pattern 0x3D6BE9A5).
    static constexpr float PHASE_INCREMENT = (6.2831855f * 440.0f) / 48000.0f;
    // 2π rounded to f32 (bit pattern 0x40C90FDB).
    static constexpr float PHASE_WRAP = 6.2831855f;

    explicit ToneGenerator(float amplitude) noexcept : amplitude_(amplitude) {}

    // The next CHUNK_FRAMES frames as one CHUNK_BYTES buffer.
    PcmBytes next_chunk();

    float phase() const noexcept { return phase_; }
    float amplitude() const noexcept { return amplitude_; }

private:
    float amplitude_;
    float phase_ = 0.0f;
};

}  // namespace velmora
