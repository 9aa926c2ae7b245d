#include "listen/adaptive_delay.hpp"

#include <algorithm>

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr auto CHUNK = 20ms;
constexpr auto HIGHEST = 500ms;
// How far back the arrivals count: a burst keeps the delay up this long after its last chunk.
constexpr auto WINDOW = 5s;
// A sender sends nothing while its PC is quiet; after such a pause the schedule starts anew.
constexpr auto PAUSE = 1s;
// How fast the delay comes down once the link is calm: a few milliseconds a second, which the
// buffer follows by playing imperceptibly faster.
constexpr auto SHRINK_PER_SECOND = 10ms;

std::chrono::milliseconds ceil_ms(AdaptiveDelay::Clock::duration d) {
    return std::chrono::ceil<std::chrono::milliseconds>(d);
}

}  // namespace

AdaptiveDelay::AdaptiveDelay(std::chrono::milliseconds floor, std::chrono::milliseconds output_block, bool fixed)
    : lowest_(CHUNK + output_block), floor_(fixed ? floor : std::max(floor, lowest_)), fixed_(fixed), target_(floor_) {}

std::chrono::milliseconds AdaptiveDelay::wanted() const {
    auto lateness = Clock::duration::zero();
    if (!window_.empty()) {
        const auto [earliest, latest] = std::minmax_element(
            window_.begin(), window_.end(), [](const Arrival& a, const Arrival& b) { return a.offset < b.offset; });
        lateness = latest->offset - earliest->offset;
    }
    const auto needed = lowest_ + ceil_ms(lateness * 5 / 4);
    return std::min<std::chrono::milliseconds>(std::max(floor_, needed), HIGHEST);
}

void AdaptiveDelay::chunk_arrived(Clock::time_point at) {
    if (fixed_) {
        return;
    }
    if (window_.empty() || at - window_.back().at > PAUSE) {
        origin_ = at;
        chunks_ = 0;
        window_.clear();
        last_settled_ = at;
    }
    window_.push_back({at, at - (origin_ + CHUNK * chunks_)});
    ++chunks_;
    while (window_.front().at < at - WINDOW) {
        window_.pop_front();
    }
    settle(at);
}

void AdaptiveDelay::ran_dry(Clock::time_point at) {
    if (fixed_) {
        return;
    }
    target_ = std::min<std::chrono::milliseconds>(std::max(target_, wanted()) + CHUNK, HIGHEST);
    held_until_ = at + WINDOW;
    last_settled_ = at;
}

void AdaptiveDelay::settle(Clock::time_point at) {
    const auto wanted_now = wanted();
    if (wanted_now >= target_) {
        target_ = wanted_now;
    } else if (at >= held_until_) {
        const auto step = std::chrono::duration_cast<std::chrono::milliseconds>((at - last_settled_) *
                                                                                SHRINK_PER_SECOND.count() / 1000);
        if (step.count() > 0) {
            target_ = std::max(wanted_now, target_ - step);
        } else {
            return;  // less than a millisecond's worth: keep the time it has built up
        }
    }
    last_settled_ = at;
}

}  // namespace velmora
