#include "audio/tone_generator.hpp"

#include <cmath>
#include <cstring>

namespace velmora {

PcmBytes ToneGenerator::next_chunk() {
    PcmBytes bytes(CHUNK_BYTES);
    std::byte* frame = bytes.data();
    for (std::size_t i = 0; i < CHUNK_FRAMES; ++i, frame += BYTES_PER_FRAME) {
        // The sine of the phase before it advances: the very first sample is exactly 0.
        const float s = std::sin(phase_);
        phase_ = std::fmod(phase_ + PHASE_INCREMENT, PHASE_WRAP);
        const float sample = s * amplitude_;
        std::memcpy(frame, &sample, sizeof sample);
        std::memcpy(frame + sizeof sample, &sample, sizeof sample);
    }
    return bytes;
}

}  // namespace velmora
