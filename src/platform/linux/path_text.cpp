#include "platform/path_text.hpp"

#include "core/unicode.hpp"

namespace velmora {

// File names are bytes; the program's UTF-8 text is taken as they stand.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace velmora
