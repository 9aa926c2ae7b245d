/*
 * Builds the snapshot every view shows: the shared statistics copied out, then the status text
 * laid over the copy, either read from the file right now or taken from the cache's last read.
 */
#include "status/capture_view.hpp"

#include "status/status_overlay.hpp"

namespace velmora {

StatsSnapshot capture_snapshot(const AudioStats& stats, const std::optional<std::filesystem::path>& status_file) {
    StatsSnapshot snapshot = snapshot_stats(stats);
    apply_status_file(snapshot, status_file);
    return snapshot;
}

StatsSnapshot capture_snapshot(const AudioStats& stats, const std::shared_ptr<const StatusFileCache>& status_file) {
    StatsSnapshot snapshot = snapshot_stats(stats);
    // With no cache the snapshot is the statistics alone.
    if (status_file) {
        apply_status_text(snapshot, status_file->text());
    }
    return snapshot;
}

CaptureHint capture_hint(const StatsSnapshot& snapshot) noexcept {
    const std::string_view subject =
        snapshot.last_audio_error ? std::string_view(*snapshot.last_audio_error) : NO_CAPTURE_FRAMES_TEXT;
    return {subject, audio_error_hint(subject)};
}

}  // namespace velmora
