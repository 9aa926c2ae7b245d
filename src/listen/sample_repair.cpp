/*
 * Rewrites NaN and out-of-range samples in place and counts them.
 */
#include "listen/sample_repair.hpp"

#include <cmath>

namespace velmora {

std::size_t repair_samples(std::span<float> samples) noexcept {
    std::size_t repaired = 0;
    for (float& sample : samples) {
        // NaN first: every comparison with NaN is false, so the clamps would miss it.
        if (std::isnan(sample)) {
            sample = 0.0f;
        } else if (sample > 1.0f) {
            sample = 1.0f;
        } else if (sample < -1.0f) {
            sample = -1.0f;
        } else {
            continue;
        }
        ++repaired;
    }
    return repaired;
}

}  // namespace velmora
