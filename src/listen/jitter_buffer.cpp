/*
 * Keeps interleaved samples in one vector between a read and a write cursor: push appends at the
 * write end, trims to the target on overflow and decides whether the next pulls should catch up,
 * while pull hands samples to the output, either plainly or through pull_faster. Playback waits
 * for the target after starting or running dry, and the cursors go back to the front whenever the
 * buffer empties, so compact moves data only when a push would not fit.
 */
#include "listen/jitter_buffer.hpp"

#include <algorithm>

namespace velmora {

namespace {

// Playing faster to come down to the target: 1 % is a sixth of a semitone, not heard as such.
constexpr double CATCH_UP_STEP = 1.01;
// What may wait above the target, just after a chunk came, before that starts: 5 ms at
// 48000 Hz, about what the output's own timing moves the level by.
constexpr std::size_t CATCH_UP_SLACK_FRAMES = 240;

}  // namespace

// Example with 2 channels, a 960-frame target and a high water of 4800 frames: the target is 1920
// samples, the margin 7680 and the high-water mark 9600; a high water below the target gives a
// margin of zero.
JitterBuffer::JitterBuffer(std::size_t channels, std::size_t target_frames, std::size_t high_water_frames)
    : channels_(channels),
      target_samples_(target_frames * channels),
      high_water_margin_samples_((std::max(high_water_frames, target_frames) - target_frames) * channels),
      high_water_samples_(target_samples_ + high_water_margin_samples_) {
    samples_.resize(high_water_samples_ * 2 + 1);
}

void JitterBuffer::set_target(std::size_t target_frames) {
    target_samples_ = target_frames * channels_;
    high_water_samples_ = target_samples_ + high_water_margin_samples_;
}

std::size_t JitterBuffer::pull_faster(std::span<float> out) {
    const std::size_t waiting_frames = (write_ - read_) / channels_;
    const std::size_t wanted_frames = out.size() / channels_;
    const float* waiting = samples_.data() + read_;
    std::size_t frames = 0;
    for (; frames < wanted_frames; ++frames) {
        // Each output frame steps 1.01 input frames: from phase 0, output frame 100 sits at input
        // 101.0, and a frame is made only while the frame after its position is also waiting.
        const double position = phase_ + static_cast<double>(frames) * CATCH_UP_STEP;
        const auto index = static_cast<std::size_t>(position);
        if (index + 1 >= waiting_frames) {
            break;
        }
        const auto weight = static_cast<float>(position - static_cast<double>(index));
        for (std::size_t channel = 0; channel < channels_; ++channel) {
            const float a = waiting[index * channels_ + channel];
            const float b = waiting[(index + 1) * channels_ + channel];
            out[frames * channels_ + channel] = a + (b - a) * weight;
        }
    }
    const double position = phase_ + static_cast<double>(frames) * CATCH_UP_STEP;
    const auto whole = static_cast<std::size_t>(position);
    read_ += whole * channels_;
    // read_ advances by the whole input frames passed, and the fraction stays in phase_ for the
    // next pull.
    phase_ = position - static_cast<double>(whole);
    return frames;
}

void JitterBuffer::compact() {
    if (read_ == 0) {
        return;
    }
    std::copy(samples_.begin() + static_cast<std::ptrdiff_t>(read_),
              samples_.begin() + static_cast<std::ptrdiff_t>(write_), samples_.begin());
    write_ -= read_;
    read_ = 0;
}

void JitterBuffer::push(std::span<const float> samples) {
    // Whole frames only: a torn frame would swap the channels from then on.
    samples = samples.first(samples.size() - samples.size() % channels_);
    if (write_ + samples.size() > samples_.size()) {
        compact();
        if (write_ + samples.size() > samples_.size()) {
            samples_.resize(write_ + samples.size());
        }
    }
    std::copy(samples.begin(), samples.end(), samples_.begin() + static_cast<std::ptrdiff_t>(write_));
    write_ += samples.size();
    if (write_ - read_ > high_water_samples_) {
        // Example with 2 channels: 10000 samples waiting over a mark of 9600 with a target of 1920
        // drops the oldest 8080 samples, 4040 frames.
        const std::size_t drop = write_ - read_ - target_samples_;
        read_ += drop;
        dropped_frames_ += drop / channels_;
        ++overruns_;
    }
    catching_up_ = write_ - read_ > target_samples_ + CATCH_UP_SLACK_FRAMES * channels_;
}

std::size_t JitterBuffer::pull(std::span<float> out) {
    const std::size_t waiting = write_ - read_;
    // With a target of zero, at least one sample must wait before playing starts.
    if (!playing_ && waiting >= std::max<std::size_t>(target_samples_, 1)) {
        playing_ = true;
    }
    std::size_t taken = 0;
    if (playing_) {
        if (catching_up_ && waiting > target_samples_) {
            taken = pull_faster(out) * channels_;
        } else {
            phase_ = 0.0;
            taken = std::min(waiting, out.size() - out.size() % channels_);
            std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(read_), taken, out.begin());
            read_ += taken;
        }
        if (taken < out.size()) {
            // Ran dry: fill with silence and wait for the target again.
            playing_ = false;
            phase_ = 0.0;
            ++underruns_;
        }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(taken), out.end(), 0.0f);
    if (read_ == write_) {
        read_ = write_ = 0;
    }
    return taken / channels_;
}

}  // namespace velmora
