#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// Frames that came over the network, waiting to be played. Playback starts (and starts again
// after running dry) only once `target` frames are waiting, so the usual unevenness of the
// arrivals is absorbed; while it waits, or when it runs dry, it plays silence. The target is
// what should wait just after a chunk came in: when more than 5 ms above it wait then (a burst
// arrived, or the target came down), it plays 1 % faster, interpolating between frames, until
// the next chunk or until back at the target: no cut is heard. Only when more than
// `high_water` frames pile up beyond the target (the output is far slower than the sender) are
// the oldest dropped down to the target.
// Samples are interleaved; not thread-safe.
class JitterBuffer {
public:
    JitterBuffer(std::size_t channels, std::size_t target_frames, std::size_t high_water_frames);

    // A new target; the high-water mark keeps its distance above it.
    void set_target(std::size_t target_frames);
    std::size_t target_frames() const noexcept { return target_samples_ / channels_; }

    void push(std::span<const float> samples);

    // Fills `out` completely; gives how many of its frames came from the stream.
    std::size_t pull(std::span<float> out);

    std::size_t buffered_frames() const noexcept { return (write_ - read_) / channels_; }
    std::uint64_t underruns() const noexcept { return underruns_; }
    std::uint64_t overruns() const noexcept { return overruns_; }
    std::uint64_t dropped_frames() const noexcept { return dropped_frames_; }

private:
    void compact();
    // Fills `out` from the waiting frames at 1 % above the normal rate; gives the frames filled.
    std::size_t pull_faster(std::span<float> out);

    std::size_t channels_;
    std::size_t target_samples_;
    std::size_t high_water_margin_samples_;
    std::size_t high_water_samples_;
    std::vector<float> samples_;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
    bool playing_ = false;
    bool catching_up_ = false;  // set at each push, while more than the slack waits above the target
    double phase_ = 0.0;        // between the frame at read_ and the next, while playing faster
    std::uint64_t underruns_ = 0;
    std::uint64_t overruns_ = 0;
    std::uint64_t dropped_frames_ = 0;
};

}  // namespace velmora
