#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "listen/arrival_stats.hpp"
#include "listen/clock_offset.hpp"
#include "listen/playback.hpp"
#include "listen/scheduled_buffer.hpp"
#include "listen/stream_timeline.hpp"

namespace velmora {

// Playing in step with every other listener of the same sender: each frame is heard when the
// sender's clock reads the time its chunk was due there (StreamTimeline) plus one delay that
// every listener in the room shares. The sender's clock comes from readings of it
// (ClockOffsetEstimator); the output's own latency is added to the moment of each pull. The
// pace follows the schedule gently (at most 1 % off the normal one, a sixth of a semitone, as
// the jitter buffer catches up); only a large miss (the start, a sender that paused, a clock
// estimate that moved far) is put right at once. Every call holds the lock for work that does not grow
// with the length of the run.
class SyncedPlayout final : public Playback {
public:
    // `delay_ms`: the room's shared delay. `output_latency_ms`: from a pull to its first frame
    // being heard.
    SyncedPlayout(unsigned delay_ms, double output_latency_ms);

    // A reading of the sender's clock, taken while playing.
    void clock_read(const ClockReading& reading);

    void stream_started() override;
    // Every chunk of this mode comes with its timing; one without plays nowhere.
    void arrived(std::span<float> samples, std::optional<ChunkTiming> timing) override;
    void pull(std::span<float> out) override;
    // As at any moment `now_ms` on the listener's clock (the pull's own moment otherwise).
    void pull_at(std::span<float> out, double now_ms);

    std::string report_line() override;
    std::string total_line() override;

    // How far behind the schedule playing is, smoothed over about a second (negative: ahead).
    double behind_schedule_ms();

private:
    std::string sync_text() const;
    std::string waiting_text(double now_ms) const;

    std::mutex mutex_;
    const double delay_ms_;
    const double output_latency_ms_;
    ClockOffsetEstimator clock_;
    StreamTimeline timeline_;
    ScheduledBuffer buffer_;
    ArrivalStats arrivals_;
    double read_position_ = 0;  // the stream frame the next pull plays first
    bool aligned_ = false;
    double behind_frames_ = 0;  // smoothed
    double drift_ = 0;          // the pace that makes up for the output's clock, learnt
    bool late_spell_ = false;   // the last chunk came after it was due
    std::optional<double> last_arrival_ms_;
    double started_ms_;
    std::uint64_t underruns_ = 0;
    std::uint64_t late_chunks_ = 0;
    std::uint64_t realignments_ = 0;
    std::uint64_t repaired_samples_ = 0;
    std::uint64_t total_frames_ = 0;
};

}  // namespace velmora
