#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The path of the running program, when the system can tell it.
std::optional<std::filesystem::path> current_executable_path();

// A path as UTF-8 text; what cannot be converted becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velmora
