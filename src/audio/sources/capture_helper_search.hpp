#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace velmora {

// What the helper search looks at; `find_capture_helper` fills it from the running process.
struct HelperSearchPlaces {
    std::optional<std::string> helper_variable;           // VELMORA_CAPTURE_HELPER, valid UTF-8
    std::optional<std::filesystem::path> executable_dir;  // the directory of the sender's program
    std::optional<std::filesystem::path> build_tree_dir;  // where this build tree puts the helper
};

// The paths to try, in order: the variable's value unchanged, the executable's directory,
// the installed layout beside it (with ".." left in the path), the build tree when known.
std::vector<std::filesystem::path> capture_helper_candidates(const HelperSearchPlaces& places);

// The first candidate that exists (a directory counts) as a one-word command (a bare name
// gets the current directory in front, so it is never looked up in PATH), or the
// not-built error naming the command that builds the helper.
Result<std::vector<std::string>> find_capture_helper_among(const std::vector<std::filesystem::path>& candidates);

Result<std::vector<std::string>> find_capture_helper();

}  // namespace velmora
