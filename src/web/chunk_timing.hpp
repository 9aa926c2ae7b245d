#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/audio_hub.hpp"

namespace velmora {

// The text message that a client of /ws?timing=1 gets before each chunk:
// {"type":"timing","chunk":SEQ,"clockUs":T}, the chunk's position in the hub's stream and the
// sender's clock when it was published. Built in place, as it goes out with every chunk.
class TimingMessage {
public:
    // Both numbers at their longest: 20 digits each.
    static constexpr std::size_t MAX_SIZE = 77;

    explicit TimingMessage(ChunkStamp stamp) noexcept;

    std::string_view text() const noexcept { return {chars_.data(), size_}; }

private:
    std::array<char, MAX_SIZE> chars_{};
    std::size_t size_ = 0;
};

// Everything that goes in front of a chunk's payload for a timing client, in one piece: the
// text frame with its timing message, then the chunk's own binary frame header. The payload
// itself stays the shared buffer, as for every other client.
class TimedChunkHead {
public:
    TimedChunkHead() noexcept = default;
    TimedChunkHead(ChunkStamp stamp, std::size_t payload_size) noexcept;

    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return size_; }

private:
    // The text frame's 2-byte header, the message, and a binary header of at most 10 bytes.
    std::array<std::uint8_t, 2 + TimingMessage::MAX_SIZE + 10> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace velmora
