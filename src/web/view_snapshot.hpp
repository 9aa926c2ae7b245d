#pragma once

#include "audio/status_overlay.hpp"
#include "core/audio_stats.hpp"
#include "web/shared_state.hpp"

namespace velmora {

// The statistics as the page and the health report show them: the shared record's snapshot
// with the status file laid over it (read afresh on every view).
inline StatsSnapshot view_snapshot(const SharedState& state) {
    StatsSnapshot snapshot = snapshot_stats(*state.stats);
    apply_status_file(snapshot, state.status_file);
    return snapshot;
}

}  // namespace velmora
