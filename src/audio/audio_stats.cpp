/*
 * Implements the setters of the shared statistics record, each as one locked call to update, so
 * every field change holds the mutex and honours the broken mark. Once any change has thrown,
 * later setters return without touching the record and snapshot returns the "stats unavailable"
 * record in place of the half-changed one.
 */
#include "audio/audio_stats.hpp"

namespace velmora {

StatsSnapshot StatsSnapshot::unavailable() {
    StatsSnapshot snapshot;
    snapshot.audio_source = "stats unavailable";
    return snapshot;
}

void AudioStats::set_source(std::string name) {
    // Naming a new source also clears the running flag and the last error, so a source switch
    // never shows the previous source's state.
    update([&](StatsSnapshot& r) {
        r.audio_source = std::move(name);
        r.audio_source_running = false;
        r.last_audio_error.reset();
    });
}

void AudioStats::set_running() {
    update([](StatsSnapshot& r) { r.audio_source_running = true; });
}

void AudioStats::set_error(std::string text) {
    update([&](StatsSnapshot& r) { r.last_audio_error = std::move(text); });
}

void AudioStats::set_stopped(std::string text) {
    update([&](StatsSnapshot& r) {
        r.audio_source_running = false;
        r.last_audio_error = std::move(text);
    });
}

// Joins to any earlier error: "a" then "b" leaves "a; b", where set_error would leave just "b".
void AudioStats::append_error(std::string text) {
    update([&](StatsSnapshot& r) {
        r.audio_source_running = false;
        if (r.last_audio_error) {
            *r.last_audio_error += "; ";
            *r.last_audio_error += text;
        } else {
            r.last_audio_error = std::move(text);
        }
    });
}

void AudioStats::record_chunk(std::uint64_t bytes, float peak, float rms) {
    update([&](StatsSnapshot& r) {
        // audio_frames counts calls (chunks); bytes carries the byte total, and peak and rms are
        // overwritten, never averaged.
        r.audio_frames += 1;
        r.audio_bytes += bytes;
        r.audio_peak_level = peak;
        r.audio_rms_level = rms;
    });
}

StatsSnapshot AudioStats::snapshot() const {
    // Returns a copy made under the lock, so a reader never sees a record mid-update.
    std::lock_guard lock(mutex_);
    return broken_ ? StatsSnapshot::unavailable() : record_;
}

bool AudioStats::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

}  // namespace velmora
