#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/audio_stats.hpp"
#include "status/status_file_cache.hpp"

namespace velmora {

// The capture state as every view shows it (status page, health report, window): the shared
// record's snapshot with the status file laid over it. Never changes the shared record. The
// window reads the file itself on its own thread; the web views read the cache, which a thread
// of its own keeps at most a refresh interval old.
StatsSnapshot capture_snapshot(const AudioStats& stats, const std::optional<std::filesystem::path>& status_file);
StatsSnapshot capture_snapshot(const AudioStats& stats, const std::shared_ptr<const StatusFileCache>& status_file);

// What the status page tells the user about a snapshot: the text the hint is chosen for (the
// last error, or the no-frames text when there is none) and the hint itself. `subject` refers
// into the snapshot, which must outlive it.
struct CaptureHint {
    std::string_view subject;
    std::string_view hint;
};
CaptureHint capture_hint(const StatsSnapshot& snapshot) noexcept;

}  // namespace velmora
