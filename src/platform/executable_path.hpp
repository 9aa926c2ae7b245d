#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// The path of the running program, when the system can tell it.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace velmora
