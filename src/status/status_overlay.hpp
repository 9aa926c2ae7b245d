#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_stats.hpp"

namespace velmora {

// The status file's text, or nothing when it is missing, unreadable, not a regular file or
// not UTF-8. Only its first STATUS_FILE_MAX_BYTES are read; a longer file's text is cut
// there between characters and marked with "…". Never waits for a writer, but a stalled
// file system can still hold it up: the web service reads through a StatusFileCache.
std::optional<std::string> read_status_file(const std::filesystem::path& path);

inline constexpr std::size_t STATUS_FILE_MAX_BYTES = std::size_t{64} * 1024;

// Lays a status file's text (as read_status_file gives it) over a statistics snapshot; a
// missing or blank text changes nothing.
void apply_status_text(StatsSnapshot& snapshot, const std::optional<std::string>& text);

// Reads the status file afresh and lays its text over the snapshot; no path, nothing.
void apply_status_file(StatsSnapshot& snapshot, const std::optional<std::filesystem::path>& path);

// The Korean hint the status page shows for an error text.
std::string_view audio_error_hint(std::string_view text) noexcept;

// The text the status page uses when the source has reported no error.
inline constexpr std::string_view NO_CAPTURE_FRAMES_TEXT = "오디오 캡처 프레임이 아직 없습니다.";

}  // namespace velmora
