/*
 * Takes up to MAX_FRAMES shared chunk buffers from the hub and writes them over later calls as
 * WebSocket frames, one gather write per call. take records how many chunks came and resets the
 * cursor (first_, written_). write_some then moves that cursor forward by the bytes the socket
 * accepted and releases each finished chunk. For timing clients, take_timed also builds a
 * ready-made head per chunk, which head returns instead of a plain frame header. Because take
 * resets the cursor, chunks of an earlier batch that are still unwritten are no longer sent.
 */
#include "web/frame_batch.hpp"

#include <algorithm>
#include <span>

namespace velmora {

FrameBatch::FrameBatch(bool timing) {
    // Whether the vector is empty is the only sign take and head use to pick the plain path, so
    // only timing clients get it, sized once.
    if (timing) {
        timed_heads_.resize(MAX_FRAMES);
    }
}

HubBatchResult FrameBatch::take(HubReceiver& receiver) {
    const HubBatchResult taken = timed_heads_.empty() ? receiver.try_receive_many(chunks_) : take_timed(receiver);
    const auto* count = std::get_if<std::size_t>(&taken);
    // An error result leaves count_ at 0, so done() holds and write_some has nothing to send.
    count_ = count != nullptr ? *count : 0;
    first_ = 0;
    written_ = 0;
    return taken;
}

HubBatchResult FrameBatch::take_timed(HubReceiver& receiver) {
    std::array<ChunkStamp, MAX_FRAMES> stamps;
    const HubBatchResult taken = receiver.try_receive_many(chunks_, stamps);
    if (const auto* count = std::get_if<std::size_t>(&taken)) {
        for (std::size_t i = 0; i < *count; ++i) {
            // Each head is built from the chunk's stamp and its payload size, so it goes in front
            // of the payload as a single buffer.
            timed_heads_[i] = TimedChunkHead(stamps[i], chunks_[i]->size());
        }
    }
    return taken;
}

boost::asio::const_buffer FrameBatch::head(std::size_t frame, WsFrameHeader& header) const noexcept {
    if (!timed_heads_.empty()) {
        return {timed_heads_[frame].data(), timed_heads_[frame].size()};
    }
    // The plain header is built in the caller's slot, which lives for the whole write_some call,
    // so the returned buffer stays valid through the write.
    header = WsFrameHeader(WsOpcode::binary, chunks_[frame]->size());
    return {header.data(), header.size()};
}

std::size_t FrameBatch::write_some(boost::asio::ip::tcp::socket& socket, boost::system::error_code& ec) {
    // Built for this call only: the headers and the buffer list live on the stack, not in the
    // connection's state.
    std::array<WsFrameHeader, MAX_FRAMES> headers;
    std::array<std::size_t, MAX_FRAMES> head_sizes;
    std::array<boost::asio::const_buffer, 2 * MAX_FRAMES> buffers;
    std::size_t used = 0;
    for (std::size_t frame = first_; frame < count_; ++frame) {
        const PcmBytes& payload = *chunks_[frame];
        boost::asio::const_buffer head = this->head(frame, headers[frame - first_]);
        head_sizes[frame - first_] = head.size();
        boost::asio::const_buffer body(payload.data(), payload.size());
        if (frame == first_) {
            // The part of the first chunk that an earlier write left.
            const std::size_t from_head = std::min(written_, head.size());
            head += from_head;
            body += written_ - from_head;
        }
        // A head already written by an earlier call is left out of the list.
        if (head.size() > 0) {
            buffers[used++] = head;
        }
        buffers[used++] = body;
    }
    std::size_t bytes = socket.write_some(std::span(buffers.data(), used), ec);

    // head_sizes was indexed from first_ as it stood before the write, and first_ moves in the
    // loop below.
    const std::size_t base = first_;
    std::size_t completed = 0;
    // Example: two frames of 10+100 bytes, written_ 0, bytes 150: the first frame's 110 complete
    // it, then the 40 left fall short of the next 110, so written_ becomes 40.
    while (bytes > 0 && first_ < count_) {
        const std::size_t frame_size = head_sizes[first_ - base] + chunks_[first_]->size();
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
