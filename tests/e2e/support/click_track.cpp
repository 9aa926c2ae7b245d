/*
 * Generates and analyses a click track. ClickFeed's thread writes stereo float chunks to a
 * descriptor, paced on absolute 20 ms deadlines: silence with a three-sample click every period.
 * click_times finds those clicks in a recording, paired_skews_ms pairs left with right, and median
 * sums up the skew. The feed and the analysis share the rate, the click shape, and the silence of
 * exactly 0 between clicks.
 */
#include "e2e/support/click_track.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>

#include <unistd.h>

namespace velmora::test {

namespace {

constexpr std::size_t RATE = 48000;
constexpr std::size_t CHUNK_FRAMES = 960;  // 20 ms
constexpr float CLICK_LEVEL = 0.8f;
// Three samples: short enough to date to a fraction of a sample, and a shape that resampling
// and a listener's slightly faster playback keep.
constexpr std::array<float, 3> CLICK{0.5f, 1.0f, 0.5f};
constexpr float TRIGGER = 0.05f;           // silence is exactly 0
constexpr std::size_t PEAK_WINDOW = 48;    // 1 ms after the trigger holds the click's peak
constexpr std::size_t DEAD_FRAMES = 4800;  // 100 ms: a click's ringing is long over

bool write_all(int fd, const std::vector<float>& chunk) {
    const auto* bytes = reinterpret_cast<const char*>(chunk.data());
    std::size_t left = chunk.size() * sizeof(float);
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, left);
        // A write cut short by a signal is retried. Any other failure, or a write of zero bytes,
        // makes write_all return false, and that ends the feed.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

ClickFeed::ClickFeed(int fd, std::chrono::milliseconds period)
    : fd_(fd), thread_([fd, period](std::stop_token stop) {
          // The click spacing in frames: a 500 ms period gives 500 * 48000 / 1000 = 24000.
          const std::uint64_t every = static_cast<std::uint64_t>(period.count()) * RATE / 1000;
          const auto start = std::chrono::steady_clock::now();
          std::vector<float> chunk(CHUNK_FRAMES * 2);
          for (std::uint64_t sequence = 0; !stop.stop_requested(); ++sequence) {
              // Sleeping until start + n * 20 ms, rather than for 20 ms, keeps a late write from
              // shifting every later chunk.
              std::this_thread::sleep_until(start + sequence * std::chrono::milliseconds(20));
              std::fill(chunk.begin(), chunk.end(), 0.0f);
              for (std::size_t frame = 0; frame < CHUNK_FRAMES; ++frame) {
                  const std::uint64_t at = sequence * CHUNK_FRAMES + frame;
                  // The test at >= every skips a click at frame 0, so the first one lands one
                  // period in. With every = 24000, frames 24000 to 24002 get 0.4, 0.8 and 0.4.
                  if (at >= every && at % every < CLICK.size()) {
                      chunk[frame * 2] = chunk[frame * 2 + 1] = CLICK[at % every] * CLICK_LEVEL;
                  }
              }
              if (!write_all(fd, chunk)) {
                  return;
              }
          }
      }) {}

ClickFeed::~ClickFeed() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
}

std::vector<double> click_times(const std::vector<float>& interleaved, std::size_t channel) {
    const std::size_t frames = interleaved.size() / 2;
    const auto at = [&](std::size_t frame) { return std::fabs(interleaved[frame * 2 + channel]); };
    std::vector<double> times;
    for (std::size_t frame = 1; frame + PEAK_WINDOW < frames; ++frame) {
        if (at(frame) < TRIGGER) {
            continue;
        }
        float peak = 0.0f;
        for (std::size_t i = frame; i < frame + PEAK_WINDOW; ++i) {
            peak = std::max(peak, at(i));
        }
        std::size_t crossing = frame;
        // This loop cannot pass the window, because the peak was found inside it, so some sample
        // there reaches peak / 2. The loop starting at frame 1 keeps crossing - 1 valid.
        while (at(crossing) < peak / 2) {
            ++crossing;
        }
        const float below = at(crossing - 1);
        // Linear interpolation between the two samples around the half-peak. With 0.2 before, 0.6
        // at crossing and a peak of 0.8, the value 0.4 lies at crossing - 1 + (0.4 - 0.2) / (0.6 -
        // 0.2) = crossing - 0.5.
        times.push_back(static_cast<double>(crossing - 1) + (peak / 2 - below) / (at(crossing) - below));
        // Jumping DEAD_FRAMES ahead keeps a click's ringing tail from being taken as another
        // click.
        frame += DEAD_FRAMES;
    }
    return times;
}

std::vector<double> paired_skews_ms(const std::vector<double>& left, const std::vector<double>& right,
                                    double max_gap_ms) {
    std::vector<double> skews;
    for (const double l : left) {
        const auto after = std::lower_bound(right.begin(), right.end(), l);
        double best = max_gap_ms;
        std::optional<double> skew;
        // Tries the first right click at or after l and the one just before it. At begin both are
        // the same iterator.
        for (auto it : {after, after == right.begin() ? after : std::prev(after)}) {
            if (it == right.end()) {
                continue;
            }
            // Frames to milliseconds: 96 frames at 48000 Hz is 2 ms.
            const double ms = (*it - l) * 1000.0 / RATE;
            if (std::fabs(ms) < best) {
                best = std::fabs(ms);
                skew = ms;
            }
        }
        if (skew) {
            skews.push_back(*skew);
        }
    }
    return skews;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    // For an even count this takes the upper of the two middle values, not their mean: for {1, 2,
    // 3, 4} the result is 3.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace velmora::test
