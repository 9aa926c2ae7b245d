#include "listen/adaptive_delay.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

constexpr double FRAMES_PER_MS = 48;
// How far back the arrivals count: a burst keeps the delay up this long after its late chunk.
constexpr double WINDOW_MS = 5000;
constexpr std::uint64_t WINDOW_MESSAGES = 1024;
constexpr std::int64_t HIGHEST_MS = 500;
// How fast the delay comes down once the link is calm: a few milliseconds a second, which the
// buffer follows by playing imperceptibly faster.
constexpr double SHRINK_PER_SECOND_MS = 10;

}  // namespace

void AdaptiveDelay::WindowMaximum::push(const Entry& entry) noexcept {
    while (count_ > 0 && at(count_ - 1).value <= entry.value) {
        --count_;
    }
    at(count_) = entry;
    ++count_;
}

void AdaptiveDelay::WindowMaximum::expire(double before_ms, std::uint64_t first_seq) noexcept {
    while (count_ > 0 && (entries_[first_].at_ms < before_ms || entries_[first_].seq < first_seq)) {
        first_ = (first_ + 1) % entries_.size();
        --count_;
    }
}

AdaptiveDelay::AdaptiveDelay(Settings settings)
    : settings_(settings), behind_(WINDOW_MESSAGES), lateness_(WINDOW_MESSAGES) {
    reset(0);
}

void AdaptiveDelay::configure(Settings settings, double now_ms) {
    settings_ = settings;
    settle(now_ms);
}

std::int64_t AdaptiveDelay::lowest() const noexcept {
    return settings_.fixed ? settings_.floor_ms : std::max(settings_.floor_ms, settings_.base_ms + settings_.block_ms);
}

std::int64_t AdaptiveDelay::wanted() const noexcept {
    if (settings_.fixed) {
        return settings_.floor_ms;
    }
    const Entry* late = lateness_.front();
    const double late_ms = late != nullptr ? late->value : 0;
    const auto blocks = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(late_ms * 1.25 / static_cast<double>(settings_.block_ms))));
    return std::min(HIGHEST_MS, std::max(settings_.floor_ms, settings_.base_ms + blocks * settings_.block_ms));
}

void AdaptiveDelay::reset(double now_ms) {
    behind_.clear();
    lateness_.clear();
    stream_ms_ = 0;
    last_settled_ms_ = now_ms;
    target_ms_ = lowest();
}

std::optional<AdaptiveDelay::Arrival> AdaptiveDelay::arrived(double now_ms, std::size_t frames) {
    if (frames == 0) {
        return std::nullopt;
    }
    const std::uint64_t seq = messages_++;
    const double offset_ms = now_ms - stream_ms_;
    stream_ms_ += static_cast<double>(frames) / FRAMES_PER_MS;
    const std::uint64_t first_seq = seq + 1 >= WINDOW_MESSAGES ? seq + 1 - WINDOW_MESSAGES : 0;
    behind_.expire(now_ms - WINDOW_MS, first_seq);
    lateness_.expire(now_ms - WINDOW_MS, first_seq);
    const Entry furthest = behind_.front() != nullptr ? *behind_.front() : Entry{now_ms, seq, offset_ms};
    const double late_by_ms = std::max(0.0, furthest.value - offset_ms);
    behind_.push({now_ms, seq, offset_ms});
    // Kept as long as the late message itself: a burst keeps the delay up 5 s, however long the
    // calm chunks after it go on showing the same lateness.
    lateness_.push({furthest.at_ms, furthest.seq, late_by_ms});
    settle(now_ms);
    return Arrival{seq, offset_ms, late_by_ms, furthest.seq, furthest.at_ms};
}

void AdaptiveDelay::settle(double now_ms) {
    const std::int64_t wanted_ms = wanted();
    if (settings_.fixed || wanted_ms >= target_ms_) {
        target_ms_ = wanted_ms;
    } else {
        const auto step =
            static_cast<std::int64_t>(std::floor((now_ms - last_settled_ms_) * SHRINK_PER_SECOND_MS / 1000));
        if (step <= 0) {
            return;  // less than a millisecond's worth: keep the time built up
        }
        target_ms_ = std::max(wanted_ms, target_ms_ - step);
    }
    last_settled_ms_ = now_ms;
}

}  // namespace velmora
