#include "platform/capture_helper_location.hpp"

#include <windows.h>

#include <vector>

namespace velmora {

std::string_view capture_helper_file_name() { return "velmora-windows-capture.exe"; }
std::string_view capture_helper_build_target() { return "velmora-windows-capture"; }
std::string_view capture_helper_platform_name() { return "Windows"; }

std::filesystem::path installed_helper_directory(const std::filesystem::path& executable_dir) {
    return executable_dir / "../Resources";
}

std::optional<std::string> capture_helper_variable() {
    const wchar_t* name = L"VELMORA_CAPTURE_HELPER";
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::vector<wchar_t> value(needed);
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    // Strict conversion: a value with unpaired surrogates is not valid Unicode.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(length),
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(length), text.data(), size,
                          nullptr, nullptr);
    return text;
}

}  // namespace velmora
