#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "audio/audio_stats.hpp"

namespace velmora {

// Lays the text of an outside program's status file over a statistics snapshot.
// The file is read afresh on every call; a missing, unreadable, non-UTF-8 or blank file
// changes nothing.
void apply_status_file(StatsSnapshot& snapshot, const std::optional<std::filesystem::path>& path);

// The Korean hint the status page shows for an error text.
std::string_view audio_error_hint(std::string_view text) noexcept;

// The text the status page uses when the source has reported no error.
inline constexpr std::string_view NO_CAPTURE_FRAMES_TEXT = "오디오 캡처 프레임이 아직 없습니다.";

}  // namespace velmora
