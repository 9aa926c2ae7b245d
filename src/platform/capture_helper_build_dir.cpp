#include "platform/capture_helper_location.hpp"

namespace velmora {

std::optional<std::filesystem::path> build_tree_helper_directory() {
    const std::string_view directory = VELMORA_BUILD_HELPER_DIR;
    if (directory.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(std::u8string(directory.begin(), directory.end()));
}

}  // namespace velmora
