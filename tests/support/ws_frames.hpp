#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

// One WebSocket frame as it came over the wire, payload unmasked.
struct WsFrame {
    bool fin = false;
    std::uint8_t opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
    bool masked = false;
    std::size_t header_bytes = 0;  // bytes of the frame header on the wire
    std::string payload;
};

// The length of a frame's header, known from its first two bytes.
std::size_t ws_header_bytes(std::uint8_t second_byte);

// The payload length that a whole frame header (ws_header_bytes long) announces.
std::uint64_t ws_payload_length(std::string_view header);

// The frame at the start of `bytes` and how many bytes it took, or nothing while `bytes`
// does not hold all of it yet.
std::optional<WsFrame> parse_ws_frame(std::string_view bytes, std::size_t& consumed);

// Every whole frame in `bytes`, in order; a cut-off last frame is dropped.
std::vector<WsFrame> whole_ws_frames(std::string_view bytes);

}  // namespace velmora::test
