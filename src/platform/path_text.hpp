#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// Paths cross between the program's UTF-8 text and the system's own form here, one explicit
// conversion each way. A std::filesystem::path built straight from a std::string would take
// the bytes in the system's narrow encoding, which on Windows is the ANSI code page (949 on
// Korean Windows), not UTF-8: a Hangul folder name would become a different, missing path.

// The path that the UTF-8 text `text` names.
std::filesystem::path path_from_utf8(std::string_view text);

// A path as UTF-8 text; what cannot be converted becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velmora
