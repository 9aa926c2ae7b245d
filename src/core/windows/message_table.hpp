#pragma once

// The system's message table, the one place where a Windows message becomes the program's
// UTF-8 text: the sender's error reports, the window's details line, the helper's reports.

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The text for a Windows error code or HRESULT, in the user's language, as the system words
// it (a final full stop included); nothing when the table has none.
std::optional<std::string> windows_message_text(unsigned long code);

// A message as the table gives it (UTF-16, ending in a line break meant for a dialog) as
// UTF-8 without that line break; empty when nothing but the line break is left.
std::string message_text_from_wide(std::wstring_view message);

}  // namespace velmora
