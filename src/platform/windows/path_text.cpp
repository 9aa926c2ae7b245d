/*
 * Converts UTF-8 text to Windows wide-character paths and back again.
 */
#include "platform/path_text.hpp"

#include "core/windows/wide_text.hpp"

namespace velmora {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide_from_utf8(text)); }

// Unpaired surrogates become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return utf8_from_wide(path.native()); }

}  // namespace velmora
