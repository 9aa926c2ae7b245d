#include "core/text_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmora {

std::string format_fixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
    }
    // to_chars with a precision rounds the exact binary value correctly, so only true ties
    // (exactly representable halves) go to even.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string format_level(float level) { return format_fixed(static_cast<double>(level), 3); }

std::string format_byte_count(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    if (bytes < 1048576) {
        return format_fixed(static_cast<double>(bytes) / 1024.0, 1) + " KB";
    }
    return format_fixed(static_cast<double>(bytes) / 1024.0 / 1024.0, 1) + " MB";
}

}  // namespace velmora
