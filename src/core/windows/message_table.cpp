/*
 * Turns a Windows error code into UTF-8 text: windows_message_text asks the system's message table
 * for the wide wording, and message_text_from_wide trims its trailing line break and converts it.
 */
#include "core/windows/message_table.hpp"

#include <memory>

#include <windows.h>

#include "core/windows/wide_text.hpp"

namespace velmora {
namespace {

struct LocalDeleter {
    void operator()(wchar_t* text) const { ::LocalFree(text); }
};

}  // namespace

std::optional<std::string> windows_message_text(unsigned long code) {
    // The wide form: the narrow one would give the ANSI code page's bytes (949 on Korean
    // Windows), not UTF-8.
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text and store its address in
    // `buffer`, so it is taken over before any check and freed with LocalFree on every return.
    const std::unique_ptr<wchar_t, LocalDeleter> owned(buffer);
    if (length == 0 || buffer == nullptr) {
        return std::nullopt;
    }
    std::string text = message_text_from_wide(std::wstring_view(buffer, length));
    // A message of nothing but line breaks and spaces counts as none, so callers fall back to
    // their own text.
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::string message_text_from_wide(std::wstring_view message) {
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    return utf8_from_wide(message);
}

}  // namespace velmora
