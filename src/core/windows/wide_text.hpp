#pragma once

// Conversions between the system's UTF-16 text and the UTF-8 the rest of the program uses.

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// Nothing when the text holds unpaired surrogates (it is not valid Unicode).
std::optional<std::string> strict_utf8_from_wide(std::wstring_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

}  // namespace velmora
