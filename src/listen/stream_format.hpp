#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora {

// What a sender's first message says about the audio that follows.
struct StreamFormat {
    std::string codec;
    std::uint64_t sample_rate = 0;
    std::uint64_t channels = 0;
    std::optional<std::uint64_t> chunk_ms;  // when the message gives it
};

// Reads the format message: a flat JSON object with "type":"format" and the codec, sampleRate
// and channels fields (chunkMs is optional). Other fields are ignored. A refusal shows the
// message escaped and cut (it came from the network).
Result<StreamFormat> parse_stream_format(std::string_view message);

// Nothing when the format is the one this build plays (20 ms chunks when the message says);
// otherwise the refusal, naming it.
Result<void> check_playable(const StreamFormat& format);

}  // namespace velmora
