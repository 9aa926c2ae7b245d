#include "listen/synced_playout.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "audio/pcm_format.hpp"
#include "listen/listener_clock.hpp"
#include "listen/sample_repair.hpp"

namespace velmora {
namespace {

constexpr double FRAMES_PER_MS = SAMPLE_RATE / 1000.0;
// Beyond the delay, what the buffer holds: the newest chunks of a burst that came early.
constexpr double SPARE_MS = 2000;
// The error is smoothed over about a second, for the moment of a device's pull moves by a
// block or so from one pull to the next.
constexpr double SMOOTHING_MS = 1000;
// The pace takes out an error over about two seconds, and learns over about ten how far the
// output's clock runs from the sender's (so that a steady drift leaves no steady error); it
// never goes further than 1 % from the normal pace, as the jitter buffer's catching up.
constexpr double STEERING_MS = 2000;
constexpr double DRIFT_LEARNING_PER_MS_S = 0.00006;  // of pace, per ms of error and second
constexpr double MOST_STEERING = 0.01;
// Misses put right at once: smoothed, more than steering would take out in a few seconds; a
// single pull's, one no output's timing explains.
constexpr double REALIGN_SMOOTHED_MS = 20;
constexpr double REALIGN_AT_ONCE_MS = 100;
// A device's queue drains in the device's time, which runs a little off the listener's clock:
// where the pulls say the queue ends elsewhere than where it is kept, its end moves that way by
// at most this share of a block per pull (more than any sound card's drift, less than is heard).
constexpr double QUEUE_FOLLOWING = 0.005;
// Ended more than this before a pull: the device ran dry, not merely late.
constexpr double DEVICE_DRY_MS = 1;

}  // namespace

SyncedPlayout::SyncedPlayout(unsigned delay_ms, OutputTiming output)
    : delay_ms_(delay_ms),
      output_(output),
      buffer_(CHANNELS, static_cast<std::size_t>((delay_ms + SPARE_MS) * FRAMES_PER_MS)),
      started_ms_(listener_clock_ms()) {}

void SyncedPlayout::clock_read(const ClockReading& reading) {
    std::lock_guard lock(mutex_);
    clock_.add(reading);
}

void SyncedPlayout::stream_started() {
    std::lock_guard lock(mutex_);
    late_spell_ = false;
}

void SyncedPlayout::arrived(std::span<float> samples, std::optional<ChunkTiming> timing) {
    const std::size_t repaired = repair_samples(samples);
    const std::size_t frames = samples.size() / CHANNELS;
    const auto arrival = std::chrono::steady_clock::now();
    const double now = listener_clock_ms();
    std::lock_guard lock(mutex_);
    if (frames == 0 || !timing) {
        return;
    }
    last_arrival_ms_ = now;
    arrivals_.record(arrival, frames);
    if (timeline_.add(timing->chunk, static_cast<double>(timing->clock_us) / 1000.0)) {
        aligned_ = false;  // the stream went on after a pause: its audio is placed anew
    }
    const std::uint64_t position = timing->chunk * CHUNK_FRAMES;
    if (aligned_ && static_cast<double>(position) < read_position_) {
        // Due before it came: what was heard in its place is silence.
        ++late_chunks_;
        underruns_ += late_spell_ ? 0 : 1;
        late_spell_ = true;
    } else {
        late_spell_ = false;
    }
    buffer_.push(position, samples);
    repaired_samples_ += repaired;
    total_frames_ += frames;
}

void SyncedPlayout::pull(std::span<float> out) { pull_from_device(out, listener_clock_ms()); }

void SyncedPlayout::pull_from_device(std::span<float> out, double now_ms) {
    const double block_ms = static_cast<double>(out.size()) / CHANNELS / FRAMES_PER_MS;
    std::lock_guard lock(mutex_);
    // A device asks for a block when its queue has room for one: then the queue ends a block
    // short of full. Where the pulls say otherwise (a device a little slow or fast, a pull held
    // up by the system) the end follows slowly; the queue never holds more than it can.
    double start = queue_end_ms_.value_or(now_ms);
    const bool ran_dry = queue_end_ms_ && start < now_ms - DEVICE_DRY_MS;
    const double kept = now_ms + output_.queue_ms - block_ms;
    start += std::clamp(kept - start, -QUEUE_FOLLOWING * block_ms, QUEUE_FOLLOWING * block_ms);
    start = std::clamp(start, now_ms, now_ms + output_.queue_ms);
    queue_end_ms_ = start + block_ms;
    device_dry_ += ran_dry ? 1 : 0;
    play(out, start + output_.beyond_queue_ms, ran_dry);
}

void SyncedPlayout::pull_at(std::span<float> out, double now_ms) {
    std::lock_guard lock(mutex_);
    play(out, now_ms + output_.queue_ms + output_.beyond_queue_ms, false);
}

void SyncedPlayout::play(std::span<float> out, double heard_ms, bool skip_to_schedule) {
    const std::size_t frames = out.size() / CHANNELS;
    const auto estimate = clock_.estimate();
    const auto anchor = timeline_.anchor_ms();
    if (!estimate || !anchor || frames == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    // The stream frame due to be heard when this pull's first frame is.
    const double heard_on_sender_clock = heard_ms + estimate->offset_ms;
    const double due = (heard_on_sender_clock - delay_ms_ - *anchor) * FRAMES_PER_MS;
    const double behind = due - read_position_;
    if (aligned_) {
        behind_frames_ += (behind - behind_frames_) * std::min(1.0, frames / (SMOOTHING_MS * FRAMES_PER_MS));
    }
    if (!aligned_ || skip_to_schedule || std::abs(behind) > REALIGN_AT_ONCE_MS * FRAMES_PER_MS ||
        std::abs(behind_frames_) > REALIGN_SMOOTHED_MS * FRAMES_PER_MS) {
        realignments_ += aligned_ && !skip_to_schedule ? 1 : 0;
        aligned_ = true;
        read_position_ = due;
        behind_frames_ = 0;
    }
    const double behind_ms = behind_frames_ / FRAMES_PER_MS;
    drift_ = std::clamp(drift_ + DRIFT_LEARNING_PER_MS_S * behind_ms * (static_cast<double>(frames) / SAMPLE_RATE),
                        -MOST_STEERING, MOST_STEERING);
    const double step = 1 + std::clamp(behind_ms / STEERING_MS + drift_, -MOST_STEERING, MOST_STEERING);
    buffer_.read(read_position_, step, out);
    read_position_ += static_cast<double>(frames) * step;
    buffer_.discard_before(static_cast<std::uint64_t>(std::max(0.0, std::floor(read_position_))));
}

double SyncedPlayout::behind_schedule_ms() {
    std::lock_guard lock(mutex_);
    return behind_frames_ / FRAMES_PER_MS;
}

std::string SyncedPlayout::report_line() {
    const double now = listener_clock_ms();
    std::lock_guard lock(mutex_);
    const ArrivalReport report = arrivals_.take_report();
    const double waiting_ms =
        aligned_ ? std::max(0.0, static_cast<double>(buffer_.end()) - read_position_) / FRAMES_PER_MS : 0.0;
    char line[320];
    std::snprintf(line, sizeof line,
                  "chunks %llu, gaps %llu, buffer %.0f ms, target %.0f ms, output %.0f ms, underruns %llu, "
                  "late chunks %llu, realignments %llu, output ran dry %llu, repaired samples %llu, jitter p50 %.2f ms "
                  "p99 %.2f ms",
                  static_cast<unsigned long long>(report.chunks), static_cast<unsigned long long>(report.gaps),
                  waiting_ms, delay_ms_, output_.queue_ms + output_.beyond_queue_ms,
                  static_cast<unsigned long long>(underruns_), static_cast<unsigned long long>(late_chunks_),
                  static_cast<unsigned long long>(realignments_), static_cast<unsigned long long>(device_dry_),
                  static_cast<unsigned long long>(repaired_samples_), report.jitter_p50_ms, report.jitter_p99_ms);
    return line + sync_text() + waiting_text(now);
}

std::string SyncedPlayout::total_line() {
    const double now = listener_clock_ms();
    std::lock_guard lock(mutex_);
    char line[256];
    std::snprintf(line, sizeof line,
                  "total: chunks %llu, underruns %llu, late chunks %llu, realignments %llu, output ran dry %llu, "
                  "repaired samples %llu",
                  static_cast<unsigned long long>(total_frames_ / CHUNK_FRAMES),
                  static_cast<unsigned long long>(underruns_), static_cast<unsigned long long>(late_chunks_),
                  static_cast<unsigned long long>(realignments_), static_cast<unsigned long long>(device_dry_),
                  static_cast<unsigned long long>(repaired_samples_));
    return line + waiting_text(now);
}

std::string SyncedPlayout::sync_text() const {
    const auto estimate = clock_.estimate();
    if (!estimate) {
        return ", sync: waiting for the sender's clock";
    }
    char text[128];
    std::snprintf(text, sizeof text, ", sync: clock offset %+.3f ms, round trip %.1f ms, off schedule %+.2f ms",
                  estimate->offset_ms, estimate->round_trip_ms, behind_frames_ / FRAMES_PER_MS);
    return text;
}

// A sender sends nothing while its PC plays nothing: a quiet stream is shown, not ended.
std::string SyncedPlayout::waiting_text(double now_ms) const {
    const auto quiet_s = static_cast<long long>((now_ms - last_arrival_ms_.value_or(started_ms_)) / 1000);
    return quiet_s >= 1 ? ", waiting for audio, " + std::to_string(quiet_s) + " s" : std::string();
}

}  // namespace velmora
