#pragma once

#include <cstddef>
#include <span>

namespace velmora {

// Samples a sender sends may be anything a float can hold. Before they reach an output, a
// NaN becomes silence and everything else is held to the full scale [-1, 1], so a broken or
// hostile sender cannot play noise louder than any real sound into someone's headphones.
// Returns how many samples were changed.
std::size_t repair_samples(std::span<float> samples) noexcept;

}  // namespace velmora
