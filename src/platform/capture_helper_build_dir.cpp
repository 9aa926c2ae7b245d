/*
 * Gives the helper directory set at build time through VELMORA_BUILD_HELPER_DIR. An empty value
 * marks a build meant to be installed and gives nothing.
 */
#include "platform/capture_helper_location.hpp"
#include "platform/path_text.hpp"

namespace velmora {

std::optional<std::filesystem::path> build_tree_helper_directory() {
    const std::string_view directory = VELMORA_BUILD_HELPER_DIR;
    if (directory.empty()) {
        return std::nullopt;
    }
    return path_from_utf8(directory);
}

}  // namespace velmora
