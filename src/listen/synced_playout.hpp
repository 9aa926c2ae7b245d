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
// (ClockOffsetEstimator); where a pull is heard comes from the output (OutputTiming). The
// pace follows the schedule gently (at most 1 % off the normal one, a sixth of a semitone, as
// the jitter buffer catches up); only a large miss (the start, a sender that paused, a clock
// estimate that moved far) is put right at once. Every call holds the lock for work that does not grow
// with the length of the run.
// Where the output hears what it pulls. A device keeps up to `queue_ms` queued, which plays on
// in real time, and a pull's block goes in behind it; `beyond_queue_ms` comes after the queue
// (the device's own buffer). A file or null output has neither: a block is heard as pulled.
struct OutputTiming {
    double queue_ms = 0;
    double beyond_queue_ms = 0;
};

class SyncedPlayout final : public Playback {
public:
    // `delay_ms`: the room's shared delay.
    SyncedPlayout(unsigned delay_ms, OutputTiming output);

    // A reading of the sender's clock, taken while playing.
    void clock_read(const ClockReading& reading);

    void stream_started() override;
    // Every chunk of this mode comes with its timing; one without plays nowhere.
    void arrived(std::span<float> samples, std::optional<ChunkTiming> timing) override;
    // A device's pull, at this moment.
    void pull(std::span<float> out) override;
    // A device's pull at `now_ms` on the listener's clock. The block is heard where the queue
    // in front of the device ends, as this listener filled it: the pulls' own moments move with
    // the system's scheduling, the queue's end does not. A pull that finds the queue ended
    // before it came means the device ran dry: what it did not hear is skipped.
    void pull_from_device(std::span<float> out, double now_ms);
    // A file's or the null output's block of the 10 ms at `now_ms`.
    void pull_at(std::span<float> out, double now_ms);

    std::string report_line() override;
    std::string total_line() override;

    // How far behind the schedule playing is, smoothed over about a second (negative: ahead).
    double behind_schedule_ms();

private:
    void play(std::span<float> out, double heard_ms, bool skip_to_schedule);
    std::string sync_text() const;
    std::string waiting_text(double now_ms) const;

    std::mutex mutex_;
    const double delay_ms_;
    const OutputTiming output_;
    std::optional<double> queue_end_ms_;  // where the device's queue ends, as far as known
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
    std::uint64_t device_dry_ = 0;
    std::uint64_t repaired_samples_ = 0;
    std::uint64_t total_frames_ = 0;
};

}  // namespace velmora
