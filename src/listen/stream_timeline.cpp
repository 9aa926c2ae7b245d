/*
 * Keeps a sliding minimum of chunk start times over the latest WINDOW_CHUNKS chunks; add feeds it
 * and anchor_ms reads its front.
 */
#include "listen/stream_timeline.hpp"

#include "audio/pcm_format.hpp"

namespace velmora {

bool StreamTimeline::add(std::uint64_t chunk, double published_ms) {
    // Example with 20 ms chunks: chunk 10 published at 700 ms starts at 500 ms.
    const double start = published_ms - static_cast<double>(chunk) * static_cast<double>(CHUNK_MS);
    // Chunks that go backwards come from another stream (a sender started anew).
    const bool restarted =
        !earliest_.empty() && (chunk <= earliest_.back().chunk || start - earliest_.front().start_ms > NEW_TIMELINE_MS);
    if (restarted) {
        earliest_.clear();
    }
    while (!earliest_.empty() && earliest_.back().start_ms >= start) {
        earliest_.pop_back();
    }
    earliest_.push_back({chunk, start});
    // Entries 250 or more chunks older than the newest drop out; the entry just pushed always
    // stays.
    while (earliest_.front().chunk + WINDOW_CHUNKS <= chunk) {
        earliest_.pop_front();
    }
    return restarted;
}

std::optional<double> StreamTimeline::anchor_ms() const {
    if (earliest_.empty()) {
        return std::nullopt;
    }
    return earliest_.front().start_ms;
}

}  // namespace velmora
