#pragma once

#include <optional>
#include <span>
#include <string>

#include "listen/sender_timing.hpp"

namespace velmora {

// Between the stream and the output: what the network side hands over, what the output (maybe
// a device's own thread) takes, and the figures. Each listener mode is one of these.
class Playback {
public:
    virtual ~Playback() = default;

    // A stream (the first, or one after a reconnect) begins.
    virtual void stream_started() = 0;
    // `samples` as they came, with the chunk's timing when the stream carries it; they are
    // repaired before anything plays them.
    virtual void arrived(std::span<float> samples, std::optional<ChunkTiming> timing) = 0;
    // Fills `out`, with silence where nothing is to be played.
    virtual void pull(std::span<float> out) = 0;

    // The last second's figures.
    virtual std::string report_line() = 0;
    // The whole run's figures, for its end.
    virtual std::string total_line() = 0;
};

}  // namespace velmora
