#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace velmora {

// One reading of the sender's clock: when the request left and its answer came back, on the
// listener's clock, and what the sender's clock read in between, all in milliseconds.
struct ClockReading {
    double sent_ms = 0;
    double sender_ms = 0;
    double received_ms = 0;
};

struct ClockEstimate {
    double offset_ms = 0;      // the sender's clock minus the listener's
    double round_trip_ms = 0;  // of the reading it comes from
};

// The offset between the listener's clock and the sender's, from the latest readings. A
// reading's answer is taken as given halfway through its round trip, which is exact on a link
// as slow one way as the other; the shortest round trip carries the least waiting in queues,
// so the reading with the shortest one among the latest gives the estimate. Keeping only the
// latest lets the estimate follow two clocks that drift apart.
class ClockOffsetEstimator {
public:
    static constexpr std::size_t KEPT_READINGS = 16;

    void add(const ClockReading& reading);
    std::optional<ClockEstimate> estimate() const;

private:
    std::array<ClockEstimate, KEPT_READINGS> readings_{};
    std::size_t count_ = 0;  // readings ever added
};

}  // namespace velmora
