/*
 * Keeps the newest frames of a stream in a ring indexed by each frame's absolute position modulo
 * the capacity, so push and read share positions without moving data. push writes frames,
 * zero-fills skipped ones and advances end_, pulling begin_ along so at most the capacity is held;
 * read samples fractional positions by linear interpolation; discard_before only raises begin_.
 */
#include "listen/scheduled_buffer.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

// Capacity is at least one frame so the modulo in every index never divides by zero.
ScheduledBuffer::ScheduledBuffer(std::size_t channels, std::size_t capacity_frames)
    : channels_(channels),
      capacity_frames_(std::max<std::size_t>(capacity_frames, 1)),
      samples_(capacity_frames_ * channels) {}

void ScheduledBuffer::push(std::uint64_t position, std::span<const float> samples) {
    std::uint64_t frames = samples.size() / channels_;
    if (frames == 0) {
        return;
    }
    // A gap beyond end_ plus the capacity would zero-fill the whole ring anyway, so the buffer
    // restarts at position: with capacity 100 and end_ 50, a push at 200 restarts there.
    if (begin_ == end_ || position > end_ + capacity_frames_) {
        // Nothing held, or a gap longer than the buffer: the stream is held from here on.
        begin_ = end_ = position;
    }
    if (position + frames <= end_) {
        return;
    }
    // Overlap with held frames is skipped: with end_ 50, a push of 30 frames at 40 drops its first
    // 10 and writes 20 from 50.
    if (position < end_) {
        const std::uint64_t held = end_ - position;
        samples = samples.subspan(held * channels_);
        frames -= held;
        position = end_;
    }
    // The chunks in between never came: silence in their place.
    for (; end_ < position; ++end_) {
        std::fill_n(samples_.begin() + static_cast<std::ptrdiff_t>((end_ % capacity_frames_) * channels_), channels_,
                    0.0f);
    }
    // A push longer than the buffer keeps its newest frames only.
    if (frames > capacity_frames_) {
        samples = samples.subspan((frames - capacity_frames_) * channels_);
        position += frames - capacity_frames_;
        begin_ = end_ = position;
        frames = capacity_frames_;
    }
    for (std::uint64_t i = 0; i < frames; ++i) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(i * channels_), channels_,
                    samples_.begin() + static_cast<std::ptrdiff_t>(((position + i) % capacity_frames_) * channels_));
    }
    end_ = position + frames;
    // begin_ trails end_ by at most the capacity: capacity 100 and end_ 250 give begin_ at least
    // 150.
    begin_ = std::max(begin_, end_ > capacity_frames_ ? end_ - capacity_frames_ : 0);
}

std::size_t ScheduledBuffer::read(double position, double step, std::span<float> out) const {
    const std::size_t frames = out.size() / channels_;
    std::size_t from_stream = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double at = position + static_cast<double>(i) * step;
        float* frame = out.data() + i * channels_;
        const double whole = std::floor(at);
        if (at < static_cast<double>(begin_) || whole >= static_cast<double>(end_)) {
            std::fill_n(frame, channels_, 0.0f);
            continue;
        }
        const auto index = static_cast<std::uint64_t>(whole);
        const auto weight = static_cast<float>(at - whole);
        // The last frame held has no neighbour yet: it plays as it is.
        const std::uint64_t next = index + 1 < end_ ? index + 1 : index;
        for (std::size_t channel = 0; channel < channels_; ++channel) {
            const float a = sample(index, channel);
            const float b = sample(next, channel);
            frame[channel] = a + (b - a) * weight;
        }
        ++from_stream;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * channels_), out.end(), 0.0f);
    return from_stream;
}

// The clamp never moves begin_ back or past end_.
void ScheduledBuffer::discard_before(std::uint64_t position) { begin_ = std::clamp(position, begin_, end_); }

}  // namespace velmora
