#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// Frames that came over the network, waiting to be played. Playback starts (and starts again
// after running dry) only once `target` frames are waiting, so the usual unevenness of the
// arrivals is absorbed; while it waits, or when it runs dry, it plays silence. When more than
// `high_water` frames pile up (the output is slower than the sender, or a burst arrived), the
// oldest are dropped down to the target so the delay does not keep growing.
// Samples are interleaved; not thread-safe (see LockedJitterBuffer).
class JitterBuffer {
public:
    JitterBuffer(std::size_t channels, std::size_t target_frames, std::size_t high_water_frames);

    void push(std::span<const float> samples);

    // Fills `out` completely; gives how many of its frames came from the stream.
    std::size_t pull(std::span<float> out);

    std::size_t buffered_frames() const noexcept { return (write_ - read_) / channels_; }
    std::uint64_t underruns() const noexcept { return underruns_; }
    std::uint64_t overruns() const noexcept { return overruns_; }
    std::uint64_t dropped_frames() const noexcept { return dropped_frames_; }

private:
    void compact();

    std::size_t channels_;
    std::size_t target_samples_;
    std::size_t high_water_samples_;
    std::vector<float> samples_;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
    bool playing_ = false;
    std::uint64_t underruns_ = 0;
    std::uint64_t overruns_ = 0;
    std::uint64_t dropped_frames_ = 0;
};

}  // namespace velmora
