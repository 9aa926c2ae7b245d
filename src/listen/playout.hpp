#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "listen/adaptive_delay.hpp"
#include "listen/arrival_stats.hpp"
#include "listen/jitter_buffer.hpp"
#include "listen/output_queue.hpp"
#include "listen/playback.hpp"

namespace velmora {

// The jitter buffer between the network side (the io thread) and the output (maybe a device
// thread), with the delay that sets its target from the arrivals alone, and the figures beside
// it. Every call holds the lock for work that does not grow with the length of the run.
class Playout final : public Playback {
public:
    using Clock = std::chrono::steady_clock;

    // `floor_ms`: the lowest delay, or with `fixed` the only one. `output`: the queue in front
    // of the output, whose block the buffer must hold beyond a chunk.
    Playout(unsigned floor_ms, bool fixed, OutputQueue output);

    // A new stream's arrivals start a new schedule.
    void stream_started() override;
    // The timing, when there is one, plays no part: the arrivals set the delay.
    void arrived(std::span<float> samples, std::optional<ChunkTiming> timing) override;
    void pull(std::span<float> out) override;

    std::string report_line() override;
    std::string total_line() override;

private:
    // The buffer ran dry at `dry_ms`, and the message `seq` came after that: an underrun only
    // if a later message shows that one came late by about as long as nothing played. After a
    // pause of the sender none does.
    struct PendingDry {
        std::uint64_t seq;
        double at_ms;
        double dry_ms;
    };

    double now_ms() const;
    void judge(const AdaptiveDelay::Arrival& arrival, double now_ms);
    std::string waiting_text() const;

    std::mutex mutex_;
    Clock::time_point origin_ = Clock::now();
    AdaptiveDelay delay_;
    OutputQueue output_;
    JitterBuffer buffer_;
    ArrivalStats arrivals_;
    Clock::time_point last_arrival_;       // or the start, before the first chunk
    std::optional<double> ran_dry_at_ms_;  // since then nothing came
    std::optional<PendingDry> pending_dry_;
    std::uint64_t underruns_ = 0;
    std::uint64_t repaired_samples_ = 0;
    std::uint64_t total_frames_ = 0;
};

}  // namespace velmora
