/*
 * Playout fills a JitterBuffer from the network's arrivals and drains it for the output, while
 * AdaptiveDelay sets the buffer's target from arrival times alone. Each public method takes the
 * mutex, because arrived and pull may run on different threads. An underrun is counted only with
 * proof: pull notes when the buffer ran dry, the next chunk with audio opens a PendingDry, and
 * judge counts it once a later arrival is late by about as long as nothing played, or drops it
 * after five seconds.
 */
#include "listen/playout.hpp"

#include <cstdio>

#include "audio/pcm_format.hpp"
#include "listen/sample_repair.hpp"

namespace velmora {
namespace {

// Integer division: 48 frames per millisecond at 48000 Hz.
constexpr std::size_t FRAMES_PER_MS = SAMPLE_RATE / 1000;
// How far past the target the buffer may grow before the oldest audio is dropped.
constexpr std::size_t HIGH_WATER_MARGIN_MS = 200;
// A chunk late by more than half a chunk counts; how long a dry spell may wait for its proof.
constexpr double LATE_MS = CHUNK_MS / 2.0;
constexpr double UNDERRUN_PROOF_MS = 5000;

// At 48 frames per millisecond, a 20 ms delay is 960 frames.
std::size_t frames_of(std::int64_t delay_ms) { return static_cast<std::size_t>(delay_ms) * FRAMES_PER_MS; }

}  // namespace

// The buffer is sized from delay_'s target, which works because delay_ is declared before buffer_.
// The high-water mark lies 200 ms of frames beyond that target.
Playout::Playout(unsigned floor_ms, bool fixed, OutputQueue output)
    : delay_({static_cast<std::int64_t>(floor_ms), static_cast<std::int64_t>(CHUNK_MS),
              static_cast<std::int64_t>(output.block_ms()), fixed}),
      output_(output),
      buffer_(CHANNELS, frames_of(delay_.target_ms()),
              frames_of(delay_.target_ms()) + HIGH_WATER_MARGIN_MS * FRAMES_PER_MS),
      last_arrival_(origin_) {}

// Milliseconds since this Playout was built, the time base for every reading passed to
// AdaptiveDelay.
double Playout::now_ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - origin_).count(); }

void Playout::stream_started() {
    std::lock_guard lock(mutex_);
    delay_.reset(now_ms());
    buffer_.set_target(frames_of(delay_.target_ms()));
    // A dry spell of the previous stream is not left for the new stream's arrivals to prove;
    // ran_dry_at_ms_ stays, so a spell during the reconnect still opens a PendingDry.
    pending_dry_.reset();
}

void Playout::arrived(std::span<float> samples, std::optional<ChunkTiming>) {
    // Repair runs before the lock is taken, since it touches only the caller's samples.
    const std::size_t repaired = repair_samples(samples);
    const std::size_t frames = samples.size() / CHANNELS;
    std::lock_guard lock(mutex_);
    const double now = now_ms();
    // last_arrival_ moves even for a chunk without audio, so waiting_text measures quiet from any
    // message.
    last_arrival_ =
        origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(now));
    const auto arrival = delay_.arrived(now, frames);
    if (!arrival) {
        return;  // no audio in it
    }
    arrivals_.record(last_arrival_, frames);
    // Judged before a new PendingDry is opened, so the arrival that ends a dry spell never proves
    // that same spell; only a later one can.
    judge(*arrival, now);
    if (ran_dry_at_ms_) {
        // dry_ms is how long the buffer had been empty when this chunk came.
        pending_dry_ = PendingDry{arrival->seq, now, now - *ran_dry_at_ms_};
        ran_dry_at_ms_.reset();
    }
    // The target is moved before the push, so the push already works against the new target.
    buffer_.set_target(frames_of(delay_.target_ms()));
    buffer_.push(samples);
    repaired_samples_ += repaired;
    total_frames_ += frames;
}

void Playout::judge(const AdaptiveDelay::Arrival& arrival, double now) {
    if (!pending_dry_) {
        return;
    }
    // The lateness must explain how long nothing played (an output block aside).
    if (arrival.late_seq >= pending_dry_->seq &&
        arrival.late_by_ms + LATE_MS + static_cast<double>(delay_.block_ms()) >= pending_dry_->dry_ms) {
        ++underruns_;
        pending_dry_.reset();
    } else if (now - pending_dry_->at_ms > UNDERRUN_PROOF_MS) {
        pending_dry_.reset();
    }
}

void Playout::pull(std::span<float> out) {
    std::lock_guard lock(mutex_);
    // The buffer counts every time it runs dry, quiet pauses of the sender included; only the
    // change is used here, to note the moment for the proof.
    const std::uint64_t dry_before = buffer_.underruns();
    buffer_.pull(out);
    if (buffer_.underruns() != dry_before) {
        ran_dry_at_ms_ = now_ms();
    }
}

std::string Playout::report_line() {
    std::lock_guard lock(mutex_);
    // The figures for the last second come from arrivals_; the remaining ones are read directly.
    const ArrivalReport report = arrivals_.take_report();
    char line[320];
    std::snprintf(line, sizeof line,
                  "chunks %llu, gaps %llu, buffer %zu ms, target %lld ms, output %u ms, underruns %llu, "
                  "overruns %llu, repaired samples %llu, jitter p50 %.2f ms p99 %.2f ms",
                  static_cast<unsigned long long>(report.chunks), static_cast<unsigned long long>(report.gaps),
                  buffer_.buffered_frames() / FRAMES_PER_MS, static_cast<long long>(delay_.target_ms()),
                  output_.queue_ms(), static_cast<unsigned long long>(underruns_),
                  static_cast<unsigned long long>(buffer_.overruns()),
                  static_cast<unsigned long long>(repaired_samples_), report.jitter_p50_ms, report.jitter_p99_ms);
    // Buffered time is whole milliseconds, rounded down.
    return line + waiting_text();
}

std::string Playout::total_line() {
    std::lock_guard lock(mutex_);
    char line[256];
    // Chunks are derived from the total frames, so a run's partial chunks are rounded down.
    std::snprintf(line, sizeof line, "total: chunks %llu, underruns %llu, overruns %llu, repaired samples %llu",
                  static_cast<unsigned long long>(total_frames_ / CHUNK_FRAMES),
                  static_cast<unsigned long long>(underruns_), static_cast<unsigned long long>(buffer_.overruns()),
                  static_cast<unsigned long long>(repaired_samples_));
    return line + waiting_text();
}

// A sender sends nothing while its PC plays nothing: a quiet stream is shown, not ended.
std::string Playout::waiting_text() const {
    // Truncated to whole seconds: under one second without a message, nothing is added.
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_arrival_);
    return quiet.count() >= 1 ? ", waiting for audio, " + std::to_string(quiet.count()) + " s" : std::string();
}

}  // namespace velmora
