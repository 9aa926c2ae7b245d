#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// What the service writes of RFC 6455 itself: it only ever sends, so a frame is a header in
// front of the payload's own bytes, and the payload is never copied or masked.

enum class WsOpcode : std::uint8_t { text = 0x1, binary = 0x2 };

// The header of one unmasked, final frame: 2, 4 or 10 bytes.
class WsFrameHeader {
public:
    WsFrameHeader(WsOpcode opcode, std::uint64_t payload_size) noexcept;
    // No header yet (a place to build one in).
    WsFrameHeader() noexcept = default;

    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return size_; }

private:
    std::array<std::uint8_t, 10> bytes_{};
    std::size_t size_ = 0;
};

// The 101 answer that switches an accepted request with this Sec-WebSocket-Key to the stream:
// the accept key, no subprotocol, no extension, no server banner.
std::string switching_protocols_answer(std::string_view websocket_key);

}  // namespace velmora
