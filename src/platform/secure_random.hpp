#pragma once

#include <cstddef>
#include <span>

#include "core/result.hpp"

namespace velmora {

// Fills `out` from the operating system's cryptographically secure generator.
// Blocks only until the system generator is seeded at boot.
Result<void> fill_secure_random(std::span<std::byte> out);

}  // namespace velmora
