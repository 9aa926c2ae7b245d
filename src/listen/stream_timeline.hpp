#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace velmora {

// Where the sender's stream lies on the sender's clock, from the chunks' timings. Each timing
// says when a chunk was published; publishing only ever comes late (a capture that delivers in
// bursts, a busy sender), never early, so of the latest timings the earliest for its place
// tells best when the stream's chunk 0 would have been published: the anchor. Chunk n is then
// due at anchor + n × the chunk's length. Every listener of one sender sees the same timings
// and so finds the same anchor.
class StreamTimeline {
public:
    // How many of the latest chunks the anchor comes from: 5 s of audio.
    static constexpr std::uint64_t WINDOW_CHUNKS = 250;
    // A chunk this much later than the anchor says for it means the stream stopped and went on
    // (a PC that went quiet): it starts a new timeline. A burst late by less is waited out.
    static constexpr double NEW_TIMELINE_MS = 100;

    // Gives true when the chunk starts a new timeline.
    bool add(std::uint64_t chunk, double published_ms);

    // Chunk 0's time on the sender's clock, in milliseconds; nothing before the first timing.
    std::optional<double> anchor_ms() const;

private:
    struct Entry {
        std::uint64_t chunk;
        double start_ms;  // published_ms - chunk × the chunk's length
    };
    std::deque<Entry> earliest_;  // rising start_ms, rising chunk: a sliding minimum
};

}  // namespace velmora
