// velmora_bench_floor: the least a broadcaster of this stream can do, as a yardstick for the sender.
// One epoll loop, no HTTP library, no hub task, no per-connection queue: every chunk becomes
// one prebuilt WebSocket frame in a ring, and each socket only remembers how far it has got.

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include "chunk_layout.hpp"
#include "tool_args.hpp"
#include "tool_main.hpp"
#include "unique_fd.hpp"
#include "ws_handshake.hpp"

namespace velmora::bench {
namespace {

constexpr std::string_view USAGE =
    "usage: velmora_bench_floor [--port P] [--token T] [--input stdin|timer] [--lag-limit CHUNKS] [--no-delay]\n"
    "Serves ws://127.0.0.1:P/ws?token=T (port 0 picks one) with the same handshake, format\n"
    "message and binary frames as the sender; chunks come from stdin (7680 bytes each) or from a\n"
    "20 ms timer. Prints three ready lines like the sender, runs until killed. --no-delay sends\n"
    "each frame at once (TCP_NODELAY), as the sender does, instead of letting the system hold\n"
    "small writes back while earlier data is unacknowledged.\n";

// Server frames are unmasked, so the header is the opcode byte, the 126 marker and a two-byte
// length.
constexpr std::size_t FRAME_HEADER_BYTES = 4;
// A slot holds a whole frame, so a client's send position is a sequence number plus an offset into
// FRAME_BYTES.
constexpr std::size_t FRAME_BYTES = FRAME_HEADER_BYTES + CHUNK_BYTES;
// parse_options keeps lag_limit + 2 below this, so a client that is lag_limit frames behind still
// points into the ring.
constexpr std::size_t RING_SLOTS = 256;
// Caps the iovec array of one writev; flush loops for anything beyond it.
constexpr std::size_t MAX_IOVECS = 64;

struct Options {
    std::uint16_t port = 0;
    std::string token = "floor";
    bool from_stdin = true;
    // How many published frames a streaming client may trail before broadcast drops it.
    std::uint64_t lag_limit = 128;
    bool no_delay = false;
};

Options parse_options(int argc, char** argv) {
    ToolArgs args(argc, argv, USAGE);
    Options options;
    args.read_flags({
        {"--port", [&] { options.port = args.number<std::uint16_t>(); }},
        {"--token", [&] { options.token = args.text(); }},
        {"--input",
         [&] {
             // from_stdin is set only when the value is stdin; otherwise chunks come from the
             // timer.
             options.from_stdin = args.one_of({"stdin", "timer"}) == "stdin";
         }},
        {"--lag-limit", [&] { options.lag_limit = args.number<std::uint64_t>(); }},
        {"--no-delay", [&] { options.no_delay = true; }},
    });
    // With 256 slots the check fails for 254 and above, so 253 is the largest lag limit accepted.
    if (options.lag_limit + 2 >= RING_SLOTS) {
        args.fail("lag limit must stay below " + std::to_string(RING_SLOTS - 2));
    }
    return options;
}

// Reads errno when it throws, so it must follow the failing call before anything else can change
// errno.
[[noreturn]] void die(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")");
}

// The last RING_SLOTS frames, each with its header already in place.
class FrameRing {
public:
    // Every frame has the same length, so each header is written once here and publish only
    // replaces payload bytes.
    FrameRing() : frames_(RING_SLOTS, std::vector<std::uint8_t>(FRAME_BYTES)) {
        for (auto& frame : frames_) {
            frame[0] = 0x82;  // final frame, binary
            frame[1] = 126;   // 16-bit extended length follows
            // The length in network order, high byte first; the 126 form needs CHUNK_BYTES between
            // 126 and 65535.
            frame[2] = static_cast<std::uint8_t>(CHUNK_BYTES >> 8);
            frame[3] = static_cast<std::uint8_t>(CHUNK_BYTES & 0xFF);
        }
    }

    // Copies one chunk into the slot of the next sequence, overwriting the frame RING_SLOTS older;
    // sequence 300 lands in slot 44. Readers are held back only by broadcast's lag check.
    void publish(const std::uint8_t* chunk) {
        std::memcpy(frames_[published_ % RING_SLOTS].data() + FRAME_HEADER_BYTES, chunk, CHUNK_BYTES);
        ++published_;
    }
    // The count of frames ever published, which is also the sequence the next publish takes.
    std::uint64_t published() const { return published_; }
    // Meaningful only for the last RING_SLOTS sequences; older ones map to a slot that has been
    // reused.
    const std::vector<std::uint8_t>& frame(std::uint64_t sequence) const { return frames_[sequence % RING_SLOTS]; }

private:
    std::vector<std::vector<std::uint8_t>> frames_;
    std::uint64_t published_ = 0;
};

// Before the handshake a client collects request bytes. After it, its send position is any unsent
// head_out bytes, then frame next_sequence from frame_offset on.
struct Client {
    UniqueFd fd;
    bool streaming = false;
    // True while epoll watches for EPOLLOUT after a short write; broadcast then leaves the client
    // to that event.
    bool waiting_for_writable = false;
    std::string request;
    std::string head_out;  // 101 answer and the format frame
    std::size_t head_sent = 0;
    // Set to the ring's count at the handshake, so a client gets only chunks published after it
    // joined.
    std::uint64_t next_sequence = 0;
    // Bytes of frame next_sequence already written, from 0 to FRAME_BYTES - 1.
    std::size_t frame_offset = 0;
};

class FloorBroadcaster {
public:
    // epoll_ is created before the body runs because open_listener and open_input both register
    // with it.
    explicit FloorBroadcaster(Options options) : options_(std::move(options)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        if (!epoll_) {
            die("epoll_create1");
        }
        open_listener();
        open_input();
    }

    // The port actually bound, which differs from the option when --port 0 let the system pick.
    std::uint16_t port() const { return bound_port_; }

    // Level-triggered dispatch by descriptor: listener, input source, or else a client. On EINTR,
    // ready is -1 and no event is handled.
    [[noreturn]] void run() {
        std::array<epoll_event, 512> events{};
        for (;;) {
            const int ready = epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
            if (ready < 0 && errno != EINTR) {
                die("epoll_wait");
            }
            for (int i = 0; i < ready; ++i) {
                const epoll_event& event = events[static_cast<std::size_t>(i)];
                if (event.data.fd == listener_.get()) {
                    accept_clients();
                } else if (event.data.fd == input_.get()) {
                    take_input();
                } else {
                    client_event(event.data.fd, event.events);
                }
            }
        }
    }

private:
    void open_listener() {
        listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!listener_) {
            die("socket");
        }
        const int yes = 1;
        // Lets a restart bind the port while old connections linger; its result is not checked.
        setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(options_.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            die("bind");
        }
        if (listen(listener_.get(), SOMAXCONN) != 0) {
            die("listen");
        }
        // With port 0 the system chose the port; getsockname reads back which one.
        socklen_t length = sizeof address;
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        bound_port_ = ntohs(address.sin_port);
        watch(listener_.get(), EPOLLIN, EPOLL_CTL_ADD);
    }

    void open_input() {
        if (options_.from_stdin) {
            // O_NONBLOCK is a flag of the shared open file, so the dup below inherits it and a
            // read returns EAGAIN instead of stalling the loop.
            const int flags = fcntl(STDIN_FILENO, F_GETFL);
            fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
            input_ = UniqueFd(dup(STDIN_FILENO));
            // Room for 16 chunks, so one read can take in several chunks plus a partial one.
            input_buffer_.resize(CHUNK_BYTES * 16);
        } else {
            input_ = UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
            if (!input_) {
                die("timerfd_create");
            }
            itimerspec period{};
            // Only tv_nsec is set, so CHUNK_PERIOD_NS must be under one second; the first expiry
            // comes one period from now.
            period.it_interval.tv_nsec = CHUNK_PERIOD_NS;
            period.it_value.tv_nsec = CHUNK_PERIOD_NS;
            timerfd_settime(input_.get(), 0, &period, nullptr);
            input_buffer_.resize(CHUNK_BYTES);
            // The same buffer is republished at each expiry, after stamp_chunk gets the current
            // time and the sequence it will take.
            fill_chunk_pattern(input_buffer_);
        }
        watch(input_.get(), EPOLLIN, EPOLL_CTL_ADD);
    }

    // The descriptor itself is the epoll key, which run and client_event compare against to find
    // its owner; any failure throws.
    void watch(int fd, std::uint32_t events, int operation) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        if (epoll_ctl(epoll_.get(), operation, fd, &event) != 0) {
            die("epoll_ctl");
        }
    }

    // Accepts until accept4 fails, which on this non-blocking listener normally means EAGAIN once
    // the backlog is empty; other errors also end the round.
    void accept_clients() {
        for (;;) {
            const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            if (options_.no_delay) {
                const int yes = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            }
            // Resetting the entry keeps no state from any earlier entry under the same number.
            Client& client = clients_[fd];
            client = Client{};
            client.fd = UniqueFd(fd);
            // Watched for input only until read_request has taken the handshake.
            watch(fd, EPOLLIN, EPOLL_CTL_ADD);
        }
    }

    void take_input() {
        if (!options_.from_stdin) {
            std::uint64_t expirations = 0;
            // A timerfd read returns how many periods have passed since the last read.
            if (read(input_.get(), &expirations, sizeof expirations) != sizeof expirations) {
                return;
            }
            // Each expiry becomes its own chunk, so a late loop still advances the stream by the
            // right count: 3 expirations publish sequences n, n+1 and n+2.
            for (std::uint64_t i = 0; i < expirations; ++i) {
                stamp_chunk(input_buffer_, monotonic_ns(), ring_.published());
                ring_.publish(input_buffer_.data());
            }
            broadcast();
            return;
        }
        // Appends after any partial chunk left from the last read.
        const ssize_t got = read(input_.get(), input_buffer_.data() + input_fill_, input_buffer_.size() - input_fill_);
        // Removing the input from epoll stops repeated end-of-file wakeups; a trailing partial
        // chunk is never published.
        if (got == 0) {
            // Like the sender, keep serving after the source has ended.
            epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, input_.get(), nullptr);
            return;
        }
        // A failed read, such as EAGAIN, publishes nothing.
        if (got < 0) {
            return;
        }
        input_fill_ += static_cast<std::size_t>(got);
        std::size_t used = 0;
        // If CHUNK_BYTES were 7680 and 20000 bytes were held, two chunks are published and 4640
        // bytes move to the front.
        for (; used + CHUNK_BYTES <= input_fill_; used += CHUNK_BYTES) {
            ring_.publish(input_buffer_.data() + used);
        }
        if (used > 0) {
            std::memmove(input_buffer_.data(), input_buffer_.data() + used, input_fill_ - used);
            input_fill_ -= used;
            broadcast();
        }
    }

    // Clients that are still in the handshake are skipped. With lag_limit 128, published 500 and
    // next_sequence 371, the lag is 129 and the client is erased.
    void broadcast() {
        for (auto it = clients_.begin(); it != clients_.end();) {
            Client& client = it->second;
            bool keep = true;
            if (client.streaming) {
                if (ring_.published() - client.next_sequence > options_.lag_limit) {
                    keep = false;  // too far behind: closed without a close frame, not resynchronised
                } else if (!client.waiting_for_writable) {
                    keep = flush(client);
                }
            }
            // erase returns the following iterator, so the walk goes on past a removed entry.
            it = keep ? std::next(it) : clients_.erase(it);
        }
    }

    // Events for a descriptor no longer in clients_ are ignored.
    void client_event(int fd, std::uint32_t events) {
        const auto it = clients_.find(fd);
        if (it == clients_.end()) {
            return;
        }
        Client& client = it->second;
        bool keep = true;
        // A streaming socket is watched with mask 0 or EPOLLOUT, yet epoll still reports EPOLLERR
        // and EPOLLHUP.
        if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
            keep = false;
        } else if (!client.streaming && (events & EPOLLIN) != 0) {
            keep = read_request(client);
        } else if ((events & EPOLLOUT) != 0) {
            keep = flush(client);
        }
        if (!keep) {
            clients_.erase(it);
        }
    }

    // Returns false to make client_event drop the client.
    bool read_request(Client& client) {
        std::array<char, 4096> buffer{};
        const ssize_t got = read(client.fd.get(), buffer.data(), buffer.size());
        // 0 is the peer closing and a negative value other than EAGAIN is a failure; EAGAIN keeps
        // the client waiting for more.
        if (got <= 0) {
            return got < 0 && errno == EAGAIN;
        }
        client.request.append(buffer.data(), static_cast<std::size_t>(got));
        const auto head_end = end_of_http_head(client.request);
        if (!head_end) {
            // A head that has not ended within 16 KiB is given up.
            return client.request.size() < 16 * 1024;
        }
        const std::string_view head = std::string_view(client.request).substr(0, *head_end);
        const std::string_view request_line = head.substr(0, head.find("\r\n"));
        const auto token = query_parameter(request_line, "token");
        const auto key = find_header(head, "Sec-WebSocket-Key");
        // Anything but GET /ws with the exact token and a key gets a 401 and is dropped; the write
        // is best effort.
        if (!request_line.starts_with("GET /ws?") || !token || *token != options_.token || !key) {
            constexpr std::string_view refusal = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";
            (void)!write(client.fd.get(), refusal.data(), refusal.size());
            return false;
        }
        // head_out is the 101 answer and then one final text frame (0x81) with FORMAT_MESSAGE; its
        // single length byte holds only for messages under 126 bytes.
        client.head_out = make_upgrade_response(*key);
        client.head_out += static_cast<char>(0x81);
        client.head_out += static_cast<char>(FORMAT_MESSAGE.size());
        client.head_out += FORMAT_MESSAGE;
        client.request.clear();
        client.streaming = true;
        client.next_sequence = ring_.published();
        // The stream is one-way: stop listening for input, keep error and hang-up reports.
        watch(client.fd.get(), 0, EPOLL_CTL_MOD);
        // Sends the head at once; no frames are due yet, because next_sequence equals published.
        return flush(client);
    }

    // Writes what the client still lacks; false when the connection has failed.
    bool flush(Client& client) {
        // Each pass gathers the unsent head and the pending frames and writes them with one
        // writev. If the head is done, frame_offset is 100 and three frames are pending, that is
        // three iovecs of 3 * FRAME_BYTES - 100 bytes.
        for (;;) {
            std::array<iovec, MAX_IOVECS> parts{};
            std::size_t count = 0;
            std::size_t total = 0;
            if (client.head_sent < client.head_out.size()) {
                parts[count++] =
                    iovec{client.head_out.data() + client.head_sent, client.head_out.size() - client.head_sent};
                total += parts[0].iov_len;
            }
            std::size_t offset = client.frame_offset;
            for (std::uint64_t sequence = client.next_sequence; sequence < ring_.published() && count < MAX_IOVECS;
                 ++sequence) {
                const auto& frame = ring_.frame(sequence);
                parts[count++] = iovec{const_cast<std::uint8_t*>(frame.data()) + offset, FRAME_BYTES - offset};
                total += FRAME_BYTES - offset;
                offset = 0;
            }
            // Nothing left, so EPOLLOUT is dropped and broadcast writes the next frames directly.
            if (count == 0) {
                return set_waiting(client, false);
            }
            const ssize_t written = writev(client.fd.get(), parts.data(), static_cast<int>(count));
            if (written < 0) {
                // The socket buffer is full; the client resumes on EPOLLOUT.
                if (errno == EAGAIN) {
                    return set_waiting(client, true);
                }
                return false;
            }
            advance(client, static_cast<std::size_t>(written));
            // A short write means the buffer filled. A full write loops, which matters when
            // MAX_IOVECS cut the batch.
            if (static_cast<std::size_t>(written) < total) {
                return set_waiting(client, true);
            }
        }
    }

    // With 150 head bytes left and 150 + FRAME_BYTES + 10 written, the head finishes, one frame
    // completes and frame_offset becomes 10.
    static void advance(Client& client, std::size_t written) {
        const std::size_t head_left = client.head_out.size() - client.head_sent;
        const std::size_t from_head = std::min(head_left, written);
        client.head_sent += from_head;
        written -= from_head;
        // Frees the head once it is sent; the empty check keeps this from running again on later
        // calls.
        if (client.head_sent == client.head_out.size() && !client.head_out.empty()) {
            client.head_out.clear();
            client.head_out.shrink_to_fit();
            client.head_sent = 0;
        }
        while (written > 0) {
            const std::size_t frame_left = FRAME_BYTES - client.frame_offset;
            if (written >= frame_left) {
                written -= frame_left;
                client.frame_offset = 0;
                ++client.next_sequence;
            } else {
                client.frame_offset += written;
                written = 0;
            }
        }
    }

    // Changes epoll interest only when the state changes, so repeated calls cost no system call.
    // Always returns true, so flush can return its result as keep.
    bool set_waiting(Client& client, bool waiting) {
        if (client.waiting_for_writable != waiting) {
            client.waiting_for_writable = waiting;
            watch(client.fd.get(), waiting ? std::uint32_t{EPOLLOUT} : std::uint32_t{0}, EPOLL_CTL_MOD);
        }
        return true;
    }

    Options options_;
    UniqueFd epoll_;
    UniqueFd listener_;
    UniqueFd input_;
    std::uint16_t bound_port_ = 0;
    // For stdin, holds received bytes until whole chunks form; for the timer, it is the one chunk
    // republished at each tick.
    std::vector<std::uint8_t> input_buffer_;
    std::size_t input_fill_ = 0;
    FrameRing ring_;
    // Keyed by socket descriptor, matching data.fd in epoll events.
    std::unordered_map<int, Client> clients_;
};

int run(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    // A write to a closed peer then fails with EPIPE instead of ending the process, and flush
    // treats that as a failed connection.
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    // Raises the soft descriptor limit to the hard one so that many clients can connect; a failure
    // is ignored.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Copied before options is moved into the broadcaster.
    const std::string token = options.token;
    FloorBroadcaster broadcaster(std::move(options));
    const std::string address = "127.0.0.1:" + std::to_string(broadcaster.port());
    std::cout << "Velmora floor broadcaster is ready\n"
              << "Local service: http://" << address << "\n"
              << "Payload: velmora://connect?host=127.0.0.1&port=" << broadcaster.port() << "&token=" << token
              << "&codec=pcm_f32le&sampleRate=48000&channels=2" << std::endl;
    // Never returns; the process runs until it is killed.
    broadcaster.run();
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) { return velmora::bench::run_tool(velmora::bench::run, argc, argv); }
