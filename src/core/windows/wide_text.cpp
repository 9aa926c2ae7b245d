/*
 * Converts between UTF-16 and UTF-8 with the system's converters, each in two calls: one measures
 * the output and one fills a buffer of exactly that size.
 */
#include "core/windows/wide_text.hpp"

#include <windows.h>

namespace velmora {
namespace {

std::optional<std::string> convert_to_utf8(std::wstring_view text, DWORD flags) {
    // A zero-length input makes the system call fail, which would read as an error, so empty text
    // gives empty text here.
    if (text.empty()) {
        return std::string();
    }
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    // Zero means failure; with WC_ERR_INVALID_CHARS that includes an unpaired surrogate, which
    // strict_utf8_from_wide reports as nothing.
    if (size <= 0) {
        return std::nullopt;
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace

std::string utf8_from_wide(std::wstring_view text) { return convert_to_utf8(text, 0).value_or(std::string()); }

std::optional<std::string> strict_utf8_from_wide(std::wstring_view text) {
    return convert_to_utf8(text, WC_ERR_INVALID_CHARS);
}

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    // A failure gives an empty string, as utf8_from_wide does.
    if (size <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

}  // namespace velmora
