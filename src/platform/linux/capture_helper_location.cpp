/*
 * Gives the Linux answers for locating the capture helper: fixed names, a libexec directory beside
 * the executable's own directory, and the VELMORA_CAPTURE_HELPER override. The override is refused
 * when it is not valid UTF-8.
 */
#include "platform/capture_helper_location.hpp"

#include <cstdlib>

#include "core/unicode.hpp"

namespace velmora {

std::string_view capture_helper_file_name() { return "velmora-linux-capture"; }
std::string_view capture_helper_build_target() { return "velmora-linux-capture"; }
std::string_view capture_helper_build_preset() { return "release"; }
std::string_view capture_helper_platform_name() { return "Linux"; }

std::filesystem::path installed_helper_directory(const std::filesystem::path& executable_dir) {
    return executable_dir / "../libexec/velmora";
}

std::optional<std::string> capture_helper_variable() {
    const char* value = std::getenv("VELMORA_CAPTURE_HELPER");
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace velmora
