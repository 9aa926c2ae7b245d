#include "web/frame_batch.hpp"

#include <boost/asio/buffer.hpp>

#include "web/websocket_frames.hpp"

namespace velmora {

void FrameBatch::start(std::size_t count) noexcept {
    count_ = count;
    first_ = 0;
    written_ = 0;
}

std::size_t FrameBatch::write_some(boost::asio::ip::tcp::socket& socket, boost::system::error_code& ec) {
    // Built for this call only: the headers and the buffer list live on the stack, not in the
    // connection's state.
    std::array<WsFrameHeader, MAX_FRAMES> headers;
    std::array<boost::asio::const_buffer, 2 * MAX_FRAMES> buffers;
    std::size_t used = 0;
    for (std::size_t frame = first_; frame < count_; ++frame) {
        const PcmBytes& payload = *chunks_[frame];
        const WsFrameHeader& header = headers[frame - first_] = WsFrameHeader(WsOpcode::binary, payload.size());
        boost::asio::const_buffer head(header.data(), header.size());
        boost::asio::const_buffer body(payload.data(), payload.size());
        if (frame == first_) {
            // The part of the first frame that an earlier write left.
            const std::size_t from_head = std::min(written_, head.size());
            head += from_head;
            body += written_ - from_head;
        }
        if (head.size() > 0) {
            buffers[used++] = head;
        }
        buffers[used++] = body;
    }
    std::size_t bytes = socket.write_some(std::span(buffers.data(), used), ec);

    const std::size_t base = first_;
    std::size_t completed = 0;
    while (bytes > 0 && first_ < count_) {
        const std::size_t frame_size = headers[first_ - base].size() + chunks_[first_]->size();
        const std::size_t left = frame_size - written_;
        if (bytes < left) {
            written_ += bytes;
            break;
        }
        bytes -= left;
        chunks_[first_].reset();
        ++first_;
        ++completed;
        written_ = 0;
    }
    return completed;
}

}  // namespace velmora
