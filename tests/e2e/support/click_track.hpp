#pragma once

// A click track for hearing when listeners play: written to a sender's standard input at the
// pace of a sound card, then found again in a recording of what the listeners played.

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace velmora::test {

// Writes raw PCM (float32le, 48000 Hz, stereo) to `fd` in 20 ms chunks on absolute deadlines:
// silence with a short click on both channels every `period`, the first one `period` in. Stops
// and closes `fd` when it goes, or once the reader has gone.
class ClickFeed {
public:
    ClickFeed(int fd, std::chrono::milliseconds period);
    ~ClickFeed();
    ClickFeed(const ClickFeed&) = delete;
    ClickFeed& operator=(const ClickFeed&) = delete;

private:
    int fd_;
    std::jthread thread_;
};

// When the clicks of one channel (0 = left) of interleaved stereo at 48 kHz begin, in frames of
// the recording: where each crosses half its own peak, between the two samples around it.
std::vector<double> click_times(const std::vector<float>& interleaved, std::size_t channel);

// The skew right - left in milliseconds of each left click and the right click nearest it,
// those less than `max_gap_ms` apart.
std::vector<double> paired_skews_ms(const std::vector<double>& left, const std::vector<double>& right,
                                    double max_gap_ms);

double median(std::vector<double> values);

}  // namespace velmora::test
