/*
 * Names the Windows capture helper (its file, build target, preset and platform label). It places
 * installed helpers in a Resources directory one level above the executable's directory. It also
 * reads an optional override from an environment variable and returns it as UTF-8.
 */
#include "platform/capture_helper_location.hpp"

#include <vector>

#include <windows.h>

#include "core/windows/wide_text.hpp"

namespace velmora {

std::string_view capture_helper_file_name() { return "velmora-windows-capture.exe"; }
std::string_view capture_helper_build_target() { return "velmora-windows-capture"; }
std::string_view capture_helper_build_preset() { return "windows"; }
std::string_view capture_helper_platform_name() { return "Windows"; }

std::filesystem::path installed_helper_directory(const std::filesystem::path& executable_dir) {
    return executable_dir / "../Resources";
}

std::optional<std::string> capture_helper_variable() {
    const wchar_t* name = L"VELMORA_CAPTURE_HELPER";
    // A first call with no buffer returns the size needed, counting the terminating null, or 0
    // when the variable is unset.
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::vector<wchar_t> value(needed);
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    // Zero here means the value is empty, and a length not below `needed` means the value grew
    // between the two calls; both read as unset.
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    // Strict conversion: a value with unpaired surrogates is not valid Unicode.
    return strict_utf8_from_wide(std::wstring_view(value.data(), length));
}

}  // namespace velmora
