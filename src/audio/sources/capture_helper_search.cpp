#include "audio/sources/capture_helper_search.hpp"

#include <system_error>

#include "platform/capture_helper_location.hpp"
#include "platform/executable_path.hpp"
#include "platform/path_text.hpp"

namespace velmora {

std::vector<std::filesystem::path> capture_helper_candidates(const HelperSearchPlaces& places) {
    const std::filesystem::path file_name(capture_helper_file_name());
    std::vector<std::filesystem::path> candidates;
    if (places.helper_variable) {
        candidates.push_back(path_from_utf8(*places.helper_variable));
    }
    if (places.executable_dir) {
        candidates.push_back(*places.executable_dir / file_name);
        candidates.push_back(installed_helper_directory(*places.executable_dir) / file_name);
    }
    // A single-configuration build tree has one output directory whatever the build type,
    // so the release and debug places of a multi-target layout are one place here.
    if (places.build_tree_dir) {
        candidates.push_back(*places.build_tree_dir / file_name);
    }
    return candidates;
}

Result<std::vector<std::string>> find_capture_helper_among(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        // Metadata only: an entry that exists is taken, even a directory; whether it can run
        // shows when it is started.
        const auto status = std::filesystem::status(candidate, error);
        if (!error && std::filesystem::exists(status)) {
            // A bare name was found in the current directory; started as it stands, the
            // system would look it up in PATH and could run a different program.
            if (candidate.is_relative() && !candidate.has_parent_path()) {
                return std::vector<std::string>{path_text(std::filesystem::path(".") / candidate)};
            }
            return std::vector<std::string>{path_text(candidate)};
        }
    }
    return Error("the " + std::string(capture_helper_platform_name()) + " capture helper (" +
                 std::string(capture_helper_file_name()) +
                 ") is not built; build it by running `cmake --build --preset " +
                 std::string(capture_helper_build_preset()) + " --target " +
                 std::string(capture_helper_build_target()) + "` in the repository root");
}

Result<std::vector<std::string>> find_capture_helper() {
    HelperSearchPlaces places;
    places.helper_variable = capture_helper_variable();
    if (const auto executable = current_executable_path(); executable && executable->has_parent_path()) {
        places.executable_dir = executable->parent_path();
    }
    places.build_tree_dir = build_tree_helper_directory();
    return find_capture_helper_among(capture_helper_candidates(places));
}

}  // namespace velmora
