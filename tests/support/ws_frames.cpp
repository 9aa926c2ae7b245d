/*
 * Decodes WebSocket frames from raw bytes. The header size comes from the second byte alone and
 * the payload length from the whole header. parse_ws_frame uses both to cut one frame off the
 * front, unmasking the payload when the mask bit is set. whole_ws_frames repeats this until the
 * bytes run out or end mid-frame.
 */
#include "support/ws_frames.hpp"

namespace velmora::test {

// E.g. 0x85: mask bit set and length 5, so 2 + 0 + 4 = 6 bytes.
std::size_t ws_header_bytes(std::uint8_t second_byte) {
    const std::uint8_t length = second_byte & 0x7f;
    const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    const std::size_t mask = (second_byte & 0x80) != 0 ? 4 : 0;
    return 2 + extended + mask;
}

// Extended lengths are big-endian; e.g. a second byte of 0x7E followed by 0x01 0x00 gives 256.
std::uint64_t ws_payload_length(std::string_view header) {
    std::uint64_t length = static_cast<std::uint8_t>(header[1]) & 0x7f;
    if (length >= 126) {
        const std::size_t extra = length == 126 ? 2 : 8;
        length = 0;
        for (std::size_t i = 2; i < 2 + extra; ++i) {
            length = (length << 8) | static_cast<std::uint8_t>(header[i]);
        }
    }
    return length;
}

std::optional<WsFrame> parse_ws_frame(std::string_view bytes, std::size_t& consumed) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    WsFrame frame;
    frame.fin = (byte(0) & 0x80) != 0;
    frame.opcode = byte(0) & 0x0f;
    frame.masked = (byte(1) & 0x80) != 0;
    frame.header_bytes = ws_header_bytes(byte(1));
    // Checked before ws_payload_length, which reads the extended length bytes.
    if (bytes.size() < frame.header_bytes) {
        return std::nullopt;
    }
    const std::uint64_t length = ws_payload_length(bytes);
    std::uint8_t mask[4] = {0, 0, 0, 0};
    if (frame.masked) {
        for (std::size_t i = 0; i < 4; ++i) {
            mask[i] = byte(frame.header_bytes - 4 + i);
        }
    }
    // A cut-off payload means waiting for more data, not an error.
    if (bytes.size() - frame.header_bytes < length) {
        return std::nullopt;
    }
    frame.payload.assign(bytes.substr(frame.header_bytes, static_cast<std::size_t>(length)));
    if (frame.masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i) {
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
        }
    }
    consumed = frame.header_bytes + static_cast<std::size_t>(length);
    return frame;
}

std::vector<WsFrame> whole_ws_frames(std::string_view bytes) {
    std::vector<WsFrame> frames;
    std::size_t consumed = 0;
    while (auto frame = parse_ws_frame(bytes, consumed)) {
        frames.push_back(std::move(*frame));
        bytes.remove_prefix(consumed);
    }
    return frames;
}

}  // namespace velmora::test
