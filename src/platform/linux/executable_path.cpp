/*
 * Reads the running program's path from the /proc/self/exe link and gives nothing on failure.
 * Turns paths into UTF-8 text lossily.
 */
#include "platform/executable_path.hpp"

#include <system_error>

#include "core/unicode.hpp"

namespace velmora {

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::string path_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace velmora
