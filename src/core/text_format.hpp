#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// `value` with exactly `decimals` digits after the point, rounded to nearest with exact
// ties to the even digit (0.0625 -> "0.062").
std::string format_fixed(double value, int decimals);

// A 32-bit level with three decimals, as the status views show it.
std::string format_level(float level);

// "1023 B", "1.0 KB", "11.2 MB": the short byte count of the status views.
std::string format_byte_count(std::uint64_t bytes);

}  // namespace velmora
