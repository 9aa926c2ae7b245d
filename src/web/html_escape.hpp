#pragma once

#include <string>
#include <string_view>

namespace velmora {

// `text` with &, <, >, " and ' replaced by their entities. The ampersand goes first, so an
// entity made here is never escaped twice; nothing else changes.
std::string html_escape(std::string_view text);

}  // namespace velmora
