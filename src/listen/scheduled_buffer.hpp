#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// The stream's frames by their place in the stream (frame n of chunk c at c × the chunk's
// frames + n), for playing each at its own time: a reader asks for any place, also between two
// frames, at any pace near the normal one. Holds at most `capacity_frames`, the newest; the
// chunks the listener never got play as silence in their place. Samples are interleaved; not
// thread-safe.
class ScheduledBuffer {
public:
    ScheduledBuffer(std::size_t channels, std::size_t capacity_frames);

    // `samples` (whole frames) of the stream from frame `position` on. What is already held or
    // already passed is kept as it is.
    void push(std::uint64_t position, std::span<const float> samples);

    // Fills `out` with the stream from frame `position` on, taking `step` frames of the stream
    // for each frame of `out` (interpolating between two), with silence where no frame is held.
    // Gives how many frames of `out` came from the stream.
    std::size_t read(double position, double step, std::span<float> out) const;

    // Frames before `position` will not be read again.
    void discard_before(std::uint64_t position);

    std::uint64_t begin() const noexcept { return begin_; }
    std::uint64_t end() const noexcept { return end_; }

private:
    float sample(std::uint64_t frame, std::size_t channel) const {
        return samples_[(frame % capacity_frames_) * channels_ + channel];
    }

    std::size_t channels_;
    std::size_t capacity_frames_;
    std::vector<float> samples_;
    std::uint64_t begin_ = 0;  // the frames held: [begin_, end_)
    std::uint64_t end_ = 0;
};

}  // namespace velmora
