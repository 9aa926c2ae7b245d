#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "audio/audio_hub.hpp"
#include "audio/chunk.hpp"
#include "web/chunk_timing.hpp"
#include "web/websocket_frames.hpp"

namespace velmora {

// The audio frames a connection has taken from the hub and not yet completely written: each
// is its header in front of the chunk's own shared buffer, and all of them leave in one gather
// write, so a connection that has fallen behind catches up with one system call instead of
// one per chunk. For a client that asked for timing, a chunk's frame comes right after the
// text frame of its timing message, and the two count as one: the chunk is out once both are.
class FrameBatch {
public:
    // Two buffers a chunk (everything before the payload, the payload): this many chunks fill
    // the 64 buffers that one gather write passes to the system.
    static constexpr std::size_t MAX_FRAMES = 32;

    explicit FrameBatch(bool timing = false);

    // Takes what `receiver` has ready, as HubReceiver::try_receive_many does, as the next batch
    // (at most MAX_FRAMES chunks); none of it is written yet.
    HubBatchResult take(HubReceiver& receiver);

    // Chunks not completely written yet.
    std::size_t frames_left() const noexcept { return count_ - first_; }
    bool done() const noexcept { return first_ == count_; }

    // Writes as much of the rest as the socket takes without waiting (the socket must be in
    // non-blocking mode) and returns how many chunks that completed; `ec` is would_block when
    // the socket took nothing. Each completed chunk lets go of its buffer at once.
    std::size_t write_some(boost::asio::ip::tcp::socket& socket, boost::system::error_code& ec);

private:
    HubBatchResult take_timed(HubReceiver& receiver);
    // What goes before the payload of chunk `frame`; `header` is room for a plain frame's.
    boost::asio::const_buffer head(std::size_t frame, WsFrameHeader& header) const noexcept;

    std::array<PcmChunk, MAX_FRAMES> chunks_;
    // One for each chunk for a client that asked for timing; none for every other client.
    std::vector<TimedChunkHead> timed_heads_;
    std::size_t count_ = 0;
    std::size_t first_ = 0;    // the first chunk not completely written
    std::size_t written_ = 0;  // bytes of that chunk written, everything before its payload included
};

}  // namespace velmora
