/*
 * Drives many loopback WebSocket clients from one nonblocking epoll loop, and each client goes
 * through connect, HTTP upgrade and streaming phases. launch_connects starts sockets in batches.
 * poll dispatches events by receiver index to finish_connect or read_from, and take_stream_bytes
 * checks each decoded frame and updates whole-run counters, plus window counters while a window is
 * open. pending_ rises once per connection attempt and falls once, either at the format message or
 * in fail, and all_settled relies on that balance.
 */
#include "receiver_set.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "chunk_layout.hpp"
#include "ws_handshake.hpp"

namespace velmora::bench {
namespace {

constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;
constexpr std::uint8_t OPCODE_TEXT = 1;
constexpr std::uint8_t OPCODE_BINARY = 2;

std::string errno_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

// A batch of at least 1 makes sure launch_connects can always start a connection.
ReceiverSet::ReceiverSet(ReceiverTarget target, std::size_t count, std::size_t connect_batch)
    : target_(std::move(target)),
      connect_batch_(std::max<std::size_t>(connect_batch, 1)),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      receivers_(count),
      read_buffer_(READ_BUFFER_BYTES) {
    if (!epoll_) {
        throw std::runtime_error("epoll_create1: " + errno_text(errno));
    }
}

// With a batch of 64 and 1000 receivers, the first call opens 64; each later call tops the count
// back up as format messages or failures lower pending_.
void ReceiverSet::launch_connects() {
    while (launched_ < receivers_.size() && pending_ < connect_batch_) {
        open_connection(launched_++);
    }
}

// pending_ is raised before any step that can fail, so the decrement in fail balances it.
void ReceiverSet::open_connection(std::size_t index) {
    Receiver& receiver = receivers_[index];
    receiver.key = make_client_key(++keys_made_);
    ++pending_;
    receiver.fd = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!receiver.fd) {
        fail(receiver, "socket: " + errno_text(errno));
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(target_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a nonblocking socket connect usually returns EINPROGRESS, and the socket becoming
    // writable signals that the connect has finished.
    if (connect(receiver.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        fail(receiver, "connect: " + errno_text(errno));
        return;
    }
    receiver.phase = Phase::Connecting;
    epoll_event event{};
    event.events = EPOLLOUT;
    // The event carries the slot index rather than a pointer, and the index stays valid because
    // receivers_ never changes size.
    event.data.u64 = index;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, receiver.fd.get(), &event) != 0) {
        fail(receiver, "epoll_ctl: " + errno_text(errno));
    }
}

void ReceiverSet::poll(int timeout_ms) {
    std::array<epoll_event, 512> events{};
    // At most 512 events are handled per call; the default level-triggered mode reports any
    // remaining ones on the next call. A -1 return, such as on EINTR, handles nothing.
    const int ready = epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeout_ms);
    for (int i = 0; i < ready; ++i) {
        handle(static_cast<std::size_t>(events[static_cast<std::size_t>(i)].data.u64),
               events[static_cast<std::size_t>(i)].events);
    }
}

void ReceiverSet::handle(std::size_t index, std::uint32_t events) {
    Receiver& receiver = receivers_[index];
    // Any event while connecting, including an error or hang-up, goes to finish_connect, which
    // reads the real outcome from SO_ERROR. Events for Idle or Closed slots are ignored.
    if (receiver.phase == Phase::Connecting) {
        finish_connect(receiver);
        return;
    }
    if (receiver.phase == Phase::Handshaking || receiver.phase == Phase::Streaming) {
        if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) {
            read_from(receiver);
        }
    }
}

void ReceiverSet::finish_connect(Receiver& receiver) {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the result of the asynchronous connect; if getsockopt itself fails, its errno
    // is used instead.
    if (getsockopt(receiver.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        fail(receiver, "connect: " + errno_text(error));
        return;
    }
    const std::string request = make_upgrade_request("127.0.0.1", target_.port, target_.token, receiver.key);
    const ssize_t written = send(receiver.fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    // The request must go out in one send; a partial write counts as a failure rather than being
    // kept for later.
    if (written != static_cast<ssize_t>(request.size())) {
        fail(receiver, written < 0 ? "send: " + errno_text(errno) : "short send of the upgrade request");
        return;
    }
    receiver.phase = Phase::Handshaking;
    epoll_event event{};
    event.events = EPOLLIN;
    // Interest switches from writability to readability for the upgrade answer, and the index is
    // recovered from the receiver's position in the vector.
    event.data.u64 = static_cast<std::uint64_t>(&receiver - receivers_.data());
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, receiver.fd.get(), &event) != 0) {
        fail(receiver, "epoll_ctl: " + errno_text(errno));
    }
}

void ReceiverSet::read_from(Receiver& receiver) {
    // Each event gets one read; level-triggered epoll reports the socket again if bytes remain.
    const ssize_t got = read(receiver.fd.get(), read_buffer_.data(), read_buffer_.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        const std::string why = got == 0 ? "closed by the server" : errno_text(errno);
        // End of stream after the format message counts as a server drop; before it, the receiver
        // counts as failed, and the reason string becomes a key in failure_reasons.
        if (receiver.format_seen) {
            closed_by_server(receiver);
        } else {
            fail(receiver, "before the format message: " + why);
        }
        return;
    }
    // Arrival of every frame that ends inside this read: the read's return is the moment the
    // frame's last byte reached this process.
    const std::int64_t arrival_ns = monotonic_ns();
    const auto size = static_cast<std::size_t>(got);
    if (measuring_) {
        // Every byte read during a window is counted, including HTTP and frame headers.
        window_.wire_bytes += size;
    }
    if (receiver.phase == Phase::Streaming) {
        take_stream_bytes(receiver, read_buffer_.data(), size, arrival_ns);
        return;
    }
    receiver.head.append(reinterpret_cast<const char*>(read_buffer_.data()), size);
    const auto head_end = end_of_http_head(receiver.head);
    if (!head_end) {
        // Until the blank line ending the head arrives, bytes keep piling up, capped at 16 KiB.
        if (receiver.head.size() > 16 * 1024) {
            fail(receiver, "upgrade answer head too long");
        }
        return;
    }
    const std::string problem =
        check_upgrade_response(std::string_view(receiver.head).substr(0, *head_end), receiver.key);
    if (!problem.empty()) {
        fail(receiver, "upgrade: " + problem);
        return;
    }
    receiver.phase = Phase::Streaming;
    // Bytes after the head may already hold frames, such as the format message, so they are fed to
    // the reader with the same arrival time.
    const std::string rest = receiver.head.substr(*head_end);
    receiver.head.clear();
    // Freeing the head buffer matters when thousands of receivers are held.
    receiver.head.shrink_to_fit();
    take_stream_bytes(receiver, reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), arrival_ns);
}

void ReceiverSet::take_stream_bytes(Receiver& receiver, const std::uint8_t* data, std::size_t size,
                                    std::int64_t arrival_ns) {
    // feed calls back once for each frame completed by these bytes; a frame split across reads is
    // reported by the later call.
    receiver.reader.feed(std::span(data, size), [&](const FrameSummary& frame) {
        // Server frames must be final and unmasked.
        if (!frame.fin || frame.masked) {
            ++run_.protocol_errors;
            return;
        }
        if (frame.opcode == OPCODE_TEXT) {
            if (receiver.format_seen) {
                ++run_.protocol_errors;
                return;
            }
            const std::string_view text(reinterpret_cast<const char*>(frame.prefix.data()), frame.prefix.size());
            // A mismatched format message is tallied, but the receiver still counts as connected
            // and leaves pending_.
            if (frame.payload_length != FORMAT_MESSAGE.size() || text != FORMAT_MESSAGE) {
                ++run_.format_mismatches;
            }
            receiver.format_seen = true;
            ++run_.connected;
            --pending_;
            return;
        }
        if (frame.opcode != OPCODE_BINARY) {
            // Close frames included: the server ends a stream by closing TCP without one.
            ++run_.protocol_errors;
            return;
        }
        // Chunks are valid only after the format message, at exactly CHUNK_BYTES, and with a
        // prefix long enough to hold the sequence and the stamp.
        if (!receiver.format_seen || frame.payload_length != CHUNK_BYTES || frame.prefix.size() < STAMPED_PREFIX) {
            ++run_.protocol_errors;
            return;
        }
        const std::uint64_t sequence = get_u64_le(frame.prefix.data() + SEQUENCE_OFFSET);
        // The first chunk only sets the baseline. After 41, a 43 counts as one gap and so does a
        // repeated 41; the count is of breaks, not of missing chunks.
        if (receiver.sequence_known && sequence != receiver.last_sequence + 1) {
            ++run_.sequence_gaps;
        }
        receiver.sequence_known = true;
        receiver.last_sequence = sequence;
        if (measuring_) {
            const auto stamp = static_cast<std::int64_t>(get_u64_le(frame.prefix.data() + STAMP_OFFSET));
            // Latency treats the stamp as a reading of the same clock as monotonic_ns.
            window_.latency.add(arrival_ns - stamp);
            ++window_.messages;
            window_.payload_bytes += frame.payload_length;
            ++receiver.window_messages;
        }
    });
}

// Only receivers that have not reached the format message come here, so pending_ always has this
// receiver's increment to undo. Closing the fd also removes it from the epoll set.
void ReceiverSet::fail(Receiver& receiver, const std::string& reason) {
    ++run_.failed;
    ++run_.failure_reasons[reason];
    --pending_;
    receiver.phase = Phase::Closed;
    receiver.fd.reset();
}

// pending_ is untouched because the format message already lowered it.
void ReceiverSet::closed_by_server(Receiver& receiver) {
    ++run_.dropped;
    if (measuring_) {
        ++window_.drops;
    }
    receiver.phase = Phase::Closed;
    receiver.fd.reset();
}

std::size_t ReceiverSet::streaming() const {
    return static_cast<std::size_t>(std::count_if(receivers_.begin(), receivers_.end(), [](const Receiver& r) {
        return r.phase == Phase::Streaming && r.format_seen;
    }));
}

void ReceiverSet::start_window() {
    window_ = WindowCounters{};
    for (auto& receiver : receivers_) {
        receiver.window_messages = 0;
    }
    measuring_ = true;
}

// Receivers with 10, 12 and 9 messages give {9, 12}; with no streaming receiver the sentinel is
// replaced and {0, 0} is returned.
std::pair<std::uint64_t, std::uint64_t> ReceiverSet::window_message_spread() const {
    std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t most = 0;
    for (const auto& receiver : receivers_) {
        if (receiver.phase == Phase::Streaming && receiver.format_seen) {
            fewest = std::min(fewest, receiver.window_messages);
            most = std::max(most, receiver.window_messages);
        }
    }
    if (most == 0 && fewest == std::numeric_limits<std::uint64_t>::max()) {
        fewest = 0;
    }
    return {fewest, most};
}

void ReceiverSet::close_all() {
    for (auto& receiver : receivers_) {
        if (receiver.fd) {
            // A linger time of zero makes close send a reset instead of an orderly shutdown.
            // Phases are left as they are.
            linger abortive{1, 0};
            setsockopt(receiver.fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            receiver.fd.reset();
        }
    }
}

bool ReceiverSet::is_streaming(std::size_t index) const {
    const Receiver& receiver = receivers_.at(index);
    return receiver.phase == Phase::Streaming && receiver.format_seen;
}

// Leaving changes no counter: the receiver counts neither as dropped nor as failed.
bool ReceiverSet::leave(std::size_t index, LeaveStyle style) {
    if (!is_streaming(index)) {
        return false;
    }
    Receiver& receiver = receivers_[index];
    const int fd = receiver.fd.get();
    // Client frames must be masked; which mask does not matter to a server that ignores them.
    constexpr std::array<std::uint8_t, 4> MASK{0x5A, 0xC3, 0x0F, 0x96};
    switch (style) {
        case LeaveStyle::CloseFrame: {
            // What is already queued is read first: closing with unread bytes would send a reset.
            for (ssize_t got = 1; got > 0;) {
                got = read(fd, read_buffer_.data(), read_buffer_.size());
                if (got > 0) {
                    take_stream_bytes(receiver, read_buffer_.data(), static_cast<std::size_t>(got), monotonic_ns());
                }
            }
            // The header marks a final, masked close frame with a two-byte payload, which holds a
            // status code XORed with the mask as the protocol requires.
            const std::array<std::uint8_t, 8> close_frame{0x88,
                                                          0x82,
                                                          MASK[0],
                                                          MASK[1],
                                                          MASK[2],
                                                          MASK[3],
                                                          static_cast<std::uint8_t>(0x03 ^ MASK[0]),
                                                          static_cast<std::uint8_t>(0xE8 ^ MASK[1])};
            send(fd, close_frame.data(), close_frame.size(), MSG_NOSIGNAL);
            // Shutting down the write side sends FIN after the close frame, and fd.reset then
            // closes the socket.
            shutdown(fd, SHUT_WR);
            break;
        }
        case LeaveStyle::Abort: {
            linger abortive{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            break;
        }
        case LeaveStyle::MidFrame: {
            // A text frame announcing 125 bytes of which only 10 ever come.
            std::array<std::uint8_t, 16> partial{0x81, 0x80 | 125, MASK[0], MASK[1], MASK[2], MASK[3]};
            for (std::size_t i = 6; i < partial.size(); ++i) {
                // Payload byte k is masked with MASK[k % 4], following the protocol's masking
                // rule.
                partial[i] = static_cast<std::uint8_t>('x' ^ MASK[(i - 6) % 4]);
            }
            send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
            break;
        }
    }
    receiver.phase = Phase::Closed;
    receiver.fd.reset();
    return true;
}

void ReceiverSet::rejoin(std::size_t index) {
    Receiver& receiver = receivers_.at(index);
    if (receiver.phase != Phase::Closed) {
        return;
    }
    // Wiping the slot clears the frame reader, sequence baseline and format flag, so the slot
    // behaves as a new receiver. It enters pending_ again, and its format message counts toward
    // connected again, while launched_ stays the same.
    receiver = Receiver{};
    open_connection(index);
}

}  // namespace velmora::bench
