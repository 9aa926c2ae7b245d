#pragma once

#include "audio/status_overlay.hpp"
#include "core/audio_stats.hpp"
#include "web/shared_state.hpp"

namespace velmora {

// The statistics as the page and the health report show them: the shared record's snapshot
// with the status file laid over it (as last read, at most a refresh interval ago).
inline StatsSnapshot view_snapshot(const SharedState& state) {
    StatsSnapshot snapshot = snapshot_stats(*state.stats);
    if (state.status_file) {
        apply_status_text(snapshot, state.status_file->text());
    }
    return snapshot;
}

}  // namespace velmora
