#pragma once

#include <array>
#include <cstddef>
#include <span>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "audio/chunk.hpp"

namespace velmora {

// The audio frames a connection has taken from the hub and not yet completely written: each
// is its header in front of the chunk's own shared buffer, and all of them leave in one gather
// write, so a connection that has fallen behind catches up with one system call instead of
// one per chunk.
class FrameBatch {
public:
    // Two buffers a frame (header, payload): this many frames fill the 64 buffers that one
    // gather write passes to the system.
    static constexpr std::size_t MAX_FRAMES = 32;

    // Where the hub puts the chunks of the next batch.
    std::span<PcmChunk> slots() noexcept { return chunks_; }

    // The first `count` slots are the batch; none of it is written yet.
    void start(std::size_t count) noexcept;

    // Frames not completely written yet.
    std::size_t frames_left() const noexcept { return count_ - first_; }
    bool done() const noexcept { return first_ == count_; }

    // Writes as much of the rest as the socket takes without waiting (the socket must be in
    // non-blocking mode) and returns how many frames that completed; `ec` is would_block when
    // the socket took nothing. Each completed frame lets go of its chunk at once.
    std::size_t write_some(boost::asio::ip::tcp::socket& socket, boost::system::error_code& ec);

private:
    std::array<PcmChunk, MAX_FRAMES> chunks_;
    std::size_t count_ = 0;
    std::size_t first_ = 0;    // the first frame not completely written
    std::size_t written_ = 0;  // bytes of that frame written, header included
};

}  // namespace velmora
