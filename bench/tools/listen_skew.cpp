// How far apart two listeners play the same sound. Each plays into its own channel of one
// sink (bench/listen-skew.sh makes two remap sinks, one on the left and one on the right of a
// shared null sink); this tool records that sink's monitor, so both listeners are heard on one
// clock, the recording's frames, whatever either of them does.
//
// The sound is a click track (velmora_bench_click_feed: a five-sample click every P ms). Each
// channel's clicks are found where the signal first rises past a trigger level; the click is
// dated where it crosses half its own peak, between the two samples around that point
// (linear interpolation), so a click is dated to a small fraction of a sample whatever its
// level. Each left click is paired with the right click nearest it, when each is the other's
// nearest and they are less than P/2 apart; the skew is right − left.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <pulse/error.h>

#include "audio/pcm_format.hpp"
#include "core/statistics.hpp"
#include "pulse_stream.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_listen_skew --record-device DEVICE [--seconds N] [--every-ms P] [--window-s W]\n"
    "Records DEVICE (the monitor of the sink two listeners play into, one on each channel) for\n"
    "N seconds (default 60), finds the clicks (one every P ms, default 500) on the left and on\n"
    "the right channel and pairs them; prints the skew right - left of the pairs every W\n"
    "seconds (default 10) and over the whole run, and the clicks heard on each side.\n";

struct Options {
    std::string record_device;
    double seconds = 60.0;
    unsigned every_ms = 500;
    double window_s = 10.0;
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    args.read_flags({
        {"--record-device", [&] { options.record_device = args.text(); }},
        {"--seconds", [&] { options.seconds = args.positive_number<double>(); }},
        {"--every-ms", [&] { options.every_ms = args.positive_number<unsigned>(); }},
        {"--window-s", [&] { options.window_s = args.positive_number<double>(); }},
    });
    if (options.record_device.empty()) {
        args.fail("--record-device is required");
    }
    return options;
}

constexpr std::size_t FRAGMENT_FRAMES = 240;  // 5 ms per read
constexpr float TRIGGER_LEVEL = 0.05f;        // silence is exactly 0; a click peaks near 0.8
constexpr std::uint64_t BEFORE_FRAMES = 8;    // looked at before the trigger, for the rising edge
constexpr std::uint64_t AFTER_FRAMES = 48;    // and after it (1 ms), for the click's peak

double frames_to_ms(double frames) { return frames * 1000.0 / SAMPLE_RATE; }

struct Click {
    double frame;  // where it crosses half its peak, in frames of the recording
    float peak;
};

// The clicks of one channel, found as the recording comes in.
class ClickFinder {
public:
    ClickFinder(std::size_t channel, std::uint64_t dead_frames) : channel_(channel), dead_frames_(dead_frames) {}

    void add(const std::vector<float>& interleaved) {
        for (std::size_t frame = 0; frame < interleaved.size() / CHANNELS; ++frame) {
            const float value = interleaved[frame * CHANNELS + channel_];
            samples_.push_back(value);
            loudest_ = std::max(loudest_, std::fabs(value));
        }
        scan();
    }

    const std::vector<Click>& clicks() const noexcept { return clicks_; }
    float loudest() const noexcept { return loudest_; }

private:
    std::uint64_t end() const noexcept { return first_frame_ + samples_.size(); }
    float at(std::uint64_t frame) const noexcept { return std::fabs(samples_[frame - first_frame_]); }

    void scan() {
        for (;;) {
            if (pending_) {
                if (end() < *pending_ + AFTER_FRAMES) {
                    break;
                }
                date(*pending_);
                next_ = std::max(next_, *pending_ + dead_frames_);
                pending_.reset();
                continue;
            }
            if (next_ >= end()) {
                break;
            }
            if (at(next_) >= TRIGGER_LEVEL) {
                pending_ = next_;
            }
            ++next_;
        }
        // Keep what a click still to be dated may look back on; drop the rest now and then.
        const std::uint64_t keep_from = std::min(pending_.value_or(next_), end());
        const std::uint64_t droppable =
            keep_from > first_frame_ + BEFORE_FRAMES ? keep_from - BEFORE_FRAMES - first_frame_ : 0;
        if (droppable >= SAMPLE_RATE) {
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(droppable));
            first_frame_ += droppable;
        }
    }

    void date(std::uint64_t trigger) {
        const std::uint64_t from = std::max(first_frame_, trigger >= BEFORE_FRAMES ? trigger - BEFORE_FRAMES : 0);
        const std::uint64_t to = trigger + AFTER_FRAMES;
        float peak = 0.0f;
        for (std::uint64_t frame = from; frame < to; ++frame) {
            peak = std::max(peak, at(frame));
        }
        const float half = peak / 2.0f;
        std::uint64_t crossing = from;
        while (at(crossing) < half) {
            ++crossing;
        }
        double when = static_cast<double>(crossing);
        if (crossing > from) {
            const float below = at(crossing - 1);
            const float above = at(crossing);
            when = static_cast<double>(crossing - 1) + static_cast<double>((half - below) / (above - below));
        }
        clicks_.push_back({when, peak});
    }

    std::size_t channel_;
    std::uint64_t dead_frames_;
    std::vector<float> samples_;
    std::uint64_t first_frame_ = 0;  // the recording's frame of samples_[0]
    std::uint64_t next_ = 0;         // the next frame to look at for a trigger
    std::optional<std::uint64_t> pending_;
    std::vector<Click> clicks_;
    float loudest_ = 0.0f;
};

struct Pair {
    double left_frame;
    double skew_frames;  // right - left
};

// The index of the click in `clicks` (sorted) nearest `frame`; `clicks` is not empty.
std::size_t nearest(const std::vector<Click>& clicks, double frame) {
    const auto after = std::lower_bound(clicks.begin(), clicks.end(), frame,
                                        [](const Click& click, double at) { return click.frame < at; });
    if (after == clicks.begin()) {
        return 0;
    }
    if (after == clicks.end() || frame - std::prev(after)->frame <= after->frame - frame) {
        return static_cast<std::size_t>(std::prev(after) - clicks.begin());
    }
    return static_cast<std::size_t>(after - clicks.begin());
}

std::vector<Pair> pair_clicks(const std::vector<Click>& left, const std::vector<Click>& right, double max_gap) {
    std::vector<Pair> pairs;
    if (left.empty() || right.empty()) {
        return pairs;
    }
    for (std::size_t l = 0; l < left.size(); ++l) {
        const Click& r = right[nearest(right, left[l].frame)];
        if (std::fabs(r.frame - left[l].frame) < max_gap && nearest(left, r.frame) == l) {
            pairs.push_back({left[l].frame, r.frame - left[l].frame});
        }
    }
    return pairs;
}

struct Figures {
    double p1, p50, p99, min, max, mean;
};

Figures figures_ms(const std::vector<Pair>& pairs) {
    std::vector<double> skews;
    skews.reserve(pairs.size());
    for (const Pair& pair : pairs) {
        skews.push_back(frames_to_ms(pair.skew_frames));
    }
    const double mean = std::accumulate(skews.begin(), skews.end(), 0.0) / static_cast<double>(skews.size());
    return {percentile(skews, 1), percentile(skews, 50),  percentile(skews, 99),
            percentile(skews, 0), percentile(skews, 100), mean};
}

std::size_t count_in(const std::vector<Click>& clicks, double from, double to) {
    return static_cast<std::size_t>(
        std::ranges::count_if(clicks, [&](const Click& click) { return click.frame >= from && click.frame < to; }));
}

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    const double every_frames = options.every_ms * static_cast<double>(SAMPLE_RATE) / 1000.0;
    const auto total_frames = static_cast<std::uint64_t>(options.seconds * SAMPLE_RATE);
    const double window_frames = options.window_s * SAMPLE_RATE;

    int error = 0;
    PulseStream recorder =
        open_recorder("velmora-listen-skew", options.record_device.c_str(), "two listeners", FRAGMENT_FRAMES, error);
    if (!recorder) {
        std::fprintf(stderr, "cannot record %s: %s\n", options.record_device.c_str(), pa_strerror(error));
        return 1;
    }
    std::printf("recording %s for %.0f s, a click expected every %u ms; skew = right - left\n",
                options.record_device.c_str(), options.seconds, options.every_ms);
    std::fflush(stdout);

    // A click's ringing is over well within a quarter of the period.
    const auto dead_frames = static_cast<std::uint64_t>(every_frames / 4);
    ClickFinder left(0, dead_frames);
    ClickFinder right(1, dead_frames);
    std::vector<float> fragment(FRAGMENT_FRAMES * CHANNELS);
    std::uint64_t recorded = 0;
    std::size_t windows_shown = 0;
    auto show_windows = [&](bool all) {
        // A window is shown once the clicks that may pair with its last ones have come.
        while (true) {
            const double from = static_cast<double>(windows_shown) * window_frames;
            const double to = from + window_frames;
            if (from >= static_cast<double>(recorded) || (!all && to + every_frames > static_cast<double>(recorded))) {
                return;
            }
            std::vector<Pair> pairs;
            for (const Pair& pair : pair_clicks(left.clicks(), right.clicks(), every_frames / 2)) {
                if (pair.left_frame >= from && pair.left_frame < to) {
                    pairs.push_back(pair);
                }
            }
            std::printf("%5.0f-%-5.0f s  left %3zu  right %3zu  pairs %3zu", from / SAMPLE_RATE, to / SAMPLE_RATE,
                        count_in(left.clicks(), from, to), count_in(right.clicks(), from, to), pairs.size());
            if (!pairs.empty()) {
                const Figures f = figures_ms(pairs);
                std::printf("  skew p50 %+8.3f ms  min %+8.3f  max %+8.3f", f.p50, f.min, f.max);
            }
            std::printf("\n");
            std::fflush(stdout);
            ++windows_shown;
        }
    };
    while (recorded < total_frames) {
        if (pa_simple_read(recorder.get(), fragment.data(), fragment.size() * sizeof(float), &error) < 0) {
            std::fprintf(stderr, "cannot read %s: %s\n", options.record_device.c_str(), pa_strerror(error));
            return 1;
        }
        left.add(fragment);
        right.add(fragment);
        recorded += FRAGMENT_FRAMES;
        show_windows(false);
    }
    recorder.reset();
    show_windows(true);

    const std::vector<Pair> pairs = pair_clicks(left.clicks(), right.clicks(), every_frames / 2);
    std::printf("clicks heard: left %zu, right %zu, paired %zu (about %.0f played)\n", left.clicks().size(),
                right.clicks().size(), pairs.size(), static_cast<double>(recorded) / every_frames);
    std::printf("loudest sample: left %.3f, right %.3f\n", left.loudest(), right.loudest());
    if (pairs.empty()) {
        return 0;
    }
    const Figures f = figures_ms(pairs);
    std::printf(
        "skew right - left: p50 %+.3f ms  p99 %+.3f ms  min %+.3f ms  max %+.3f ms  mean %+.3f ms  (p1 %+.3f ms)\n",
        f.p50, f.p99, f.min, f.max, f.mean, f.p1);
    return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
