/*
 * Finds the running program's own path by asking for the current process's module file name,
 * doubling the buffer until the whole name fits.
 */
#include "platform/executable_path.hpp"

#include <vector>

#include <windows.h>

namespace velmora {

std::optional<std::filesystem::path> current_executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        // A length equal to the buffer size means the name was cut off, so only a shorter result
        // is whole.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        // Truncated: the path is longer than the buffer.
        if (buffer.size() >= 32768) {
            return std::nullopt;
        }
        // From MAX_PATH (260) the sizes go 520, 1040 and so on to 33280, and from there the loop
        // gives up.
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace velmora
