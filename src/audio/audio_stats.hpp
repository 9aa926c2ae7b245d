#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// The live state of the audio source, as every view shows it.
struct StatsSnapshot {
    std::string audio_source = "starting";
    bool audio_source_running = false;
    std::uint64_t audio_frames = 0;  // counts chunks, not sample frames
    std::uint64_t audio_bytes = 0;
    float audio_peak_level = 0.0f;
    float audio_rms_level = 0.0f;
    std::optional<std::string> last_audio_error;

    // What every view shows once the record's lock is broken.
    static StatsSnapshot unavailable();

    bool operator==(const StatsSnapshot&) const = default;
};

// The one statistics record of a run, shared by the source, the chunk path and the views.
// Its lock carries a broken mark: a holder that fails mid-update leaves the record
// possibly half changed, so from then on writers skip and snapshots show "stats unavailable".
class AudioStats {
public:
    void set_source(std::string name);
    void set_running();
    void set_error(std::string text);
    void set_stopped(std::string text);
    void append_error(std::string text);

    // The locked half of the per-chunk statistics step.
    void record_chunk(std::uint64_t bytes, float peak, float rms);

    // Runs `change` on the record under the lock, for sources that change several fields
    // at once. If `change` throws, the lock is marked broken and the exception goes on.
    template <class Change>
    void update(Change&& change) {
        std::lock_guard lock(mutex_);
        if (broken_) {
            return;
        }
        try {
            change(record_);
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    StatsSnapshot snapshot() const;
    bool broken() const;

private:
    mutable std::mutex mutex_;
    bool broken_ = false;
    StatsSnapshot record_;
};

inline StatsSnapshot snapshot_stats(const AudioStats& stats) { return stats.snapshot(); }

}  // namespace velmora
