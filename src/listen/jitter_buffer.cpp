#include "listen/jitter_buffer.hpp"

#include <algorithm>

namespace velmora {

JitterBuffer::JitterBuffer(std::size_t channels, std::size_t target_frames, std::size_t high_water_frames)
    : channels_(channels),
      target_samples_(target_frames * channels),
      high_water_samples_(std::max(high_water_frames, target_frames) * channels) {
    samples_.resize(high_water_samples_ * 2 + 1);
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
        const std::size_t drop = write_ - read_ - target_samples_;
        read_ += drop;
        dropped_frames_ += drop / channels_;
        ++overruns_;
    }
}

std::size_t JitterBuffer::pull(std::span<float> out) {
    const std::size_t waiting = write_ - read_;
    if (!playing_ && waiting >= std::max<std::size_t>(target_samples_, 1)) {
        playing_ = true;
    }
    std::size_t taken = 0;
    if (playing_) {
        taken = std::min(waiting, out.size() - out.size() % channels_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(read_), taken, out.begin());
        read_ += taken;
        if (taken < out.size()) {
            // Ran dry: fill with silence and wait for the target again.
            playing_ = false;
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
