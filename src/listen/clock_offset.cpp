/*
 * Each added reading becomes an offset, the sender's time minus the midpoint of its round trip,
 * stored in a 16-slot ring at count_ modulo 16; estimate returns the kept one with the shortest
 * round trip.
 */
#include "listen/clock_offset.hpp"

#include <algorithm>

namespace velmora {

void ClockOffsetEstimator::add(const ClockReading& reading) {
    // A reading whose answer came before its request (a clock stepped meanwhile) tells nothing.
    const double round_trip = reading.received_ms - reading.sent_ms;
    if (!(round_trip >= 0)) {
        return;
    }
    // Example: sent 1000, received 1004 and sender 5002 give offset 4000 with round trip 4.
    readings_[count_ % KEPT_READINGS] =
        ClockEstimate{reading.sender_ms - (reading.sent_ms + reading.received_ms) / 2, round_trip};
    ++count_;
}

std::optional<ClockEstimate> ClockOffsetEstimator::estimate() const {
    if (count_ == 0) {
        return std::nullopt;
    }
    const auto kept = readings_.begin() + static_cast<std::ptrdiff_t>(std::min(count_, KEPT_READINGS));
    return *std::min_element(readings_.begin(), kept, [](const ClockEstimate& a, const ClockEstimate& b) {
        return a.round_trip_ms < b.round_trip_ms;
    });
}

}  // namespace velmora
