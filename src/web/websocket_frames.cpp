/*
 * Writes the two server-side pieces of RFC 6455 by hand: the 101 answer and the frame headers. A
 * header owns its bytes, so it must stay alive until any write given its data() has finished.
 */
#include "web/websocket_frames.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

namespace velmora {

WsFrameHeader::WsFrameHeader(WsOpcode opcode, std::uint64_t payload_size) noexcept {
    // 0x80 sets FIN; the mask bit in byte 1 stays clear, because a server's frames are never
    // masked.
    bytes_[0] = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode));  // FIN
    // The 82-byte text format message gives 0x81, 82 (2 bytes); a 7680-byte binary chunk gives
    // 0x82, 126, 0x1E, 0x00 (4 bytes).
    if (payload_size < 126) {
        bytes_[1] = static_cast<std::uint8_t>(payload_size);
        size_ = 2;
    } else if (payload_size <= 0xffff) {
        bytes_[1] = 126;
        bytes_[2] = static_cast<std::uint8_t>(payload_size >> 8);
        bytes_[3] = static_cast<std::uint8_t>(payload_size);
        size_ = 4;
    } else {
        bytes_[1] = 127;
        // Eight bytes, most significant first.
        for (std::size_t i = 0; i < 8; ++i) {
            bytes_[2 + i] = static_cast<std::uint8_t>(payload_size >> (8 * (7 - i)));
        }
        size_ = 10;
    }
}

std::string switching_protocols_answer(std::string_view websocket_key) {
    // The accept key is the library's: base64 of SHA-1 over the key and the RFC's GUID.
    boost::beast::websocket::detail::sec_ws_accept_type accept;
    boost::beast::websocket::detail::make_sec_ws_accept(
        accept, boost::beast::string_view(websocket_key.data(), websocket_key.size()));
    return "HTTP/1.1 101 Switching Protocols\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           std::string(accept.data(), accept.size()) + "\r\n\r\n";
}

}  // namespace velmora
