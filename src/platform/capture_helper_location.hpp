#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The file name of this platform's capture helper ("velmora-linux-capture").
std::string_view capture_helper_file_name();

// The build target that makes the helper, and the platform name users know it by.
std::string_view capture_helper_build_target();
// The build preset (CMakePresets.json) that builds the helper for this OS.
std::string_view capture_helper_build_preset();
std::string_view capture_helper_platform_name();

// Where an installed sender keeps its helper, relative to the executable's directory
// `executable_dir` (on Linux "<dir>/../libexec/velmora"); ".." is left in the path.
std::filesystem::path installed_helper_directory(const std::filesystem::path& executable_dir);

// The directory this build tree puts the helper in, fixed when the sender is built; nothing
// for a build made to be installed.
std::optional<std::filesystem::path> build_tree_helper_directory();

// The helper path given in VELMORA_CAPTURE_HELPER: nothing when the variable is unset or
// its value is not valid Unicode.
std::optional<std::string> capture_helper_variable();

}  // namespace velmora
