#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "latency_histogram.hpp"
#include "unique_fd.hpp"
#include "ws_frame_reader.hpp"

namespace velmora::bench {

// How a receiver ends a stream it chose to leave.
enum class LeaveStyle : std::uint8_t {
    CloseFrame,  // a masked WebSocket close frame, then an orderly TCP close
    Abort,       // TCP reset, no close frame
    MidFrame,    // the first bytes of a frame of its own, then gone
};

struct ReceiverTarget {
    std::uint16_t port = 0;
    std::string token;
};

// What the receivers saw while the measurement window was open.
struct WindowCounters {
    std::uint64_t messages = 0;
    std::uint64_t payload_bytes = 0;
    std::uint64_t wire_bytes = 0;
    std::uint64_t drops = 0;
    LatencyHistogram latency;
};

// Whole-run tallies.
struct RunCounters {
    std::uint64_t connected = 0;  // format message received
    std::uint64_t failed = 0;     // never got as far as the format message
    std::uint64_t dropped = 0;    // closed by the server after the format message
    std::uint64_t sequence_gaps = 0;
    std::uint64_t protocol_errors = 0;
    std::uint64_t format_mismatches = 0;
    std::map<std::string, std::uint64_t> failure_reasons;
};

// N WebSocket receivers on one epoll instance, driven by the caller's loop through poll().
class ReceiverSet {
public:
    ReceiverSet(ReceiverTarget target, std::size_t count, std::size_t connect_batch);

    // Opens connections while fewer than connect_batch are between connect() and the format
    // message, which keeps the server's accept queue short.
    void launch_connects();
    // Waits up to timeout_ms for socket events and handles them.
    void poll(int timeout_ms);

    bool all_settled() const { return launched_ == receivers_.size() && pending_ == 0; }
    std::size_t streaming() const;
    void start_window();
    void stop_window() { measuring_ = false; }
    // Fewest and most binary messages a still-connected receiver got in the window.
    std::pair<std::uint64_t, std::uint64_t> window_message_spread() const;
    // Abortive close (RST) so thousands of runs do not leave ports in TIME_WAIT.
    void close_all();

    // Churn: a streaming receiver leaves of its own accord (false when it was not streaming),
    // and a closed slot connects again as a new receiver.
    std::size_t size() const { return receivers_.size(); }
    bool is_streaming(std::size_t index) const;
    bool is_closed(std::size_t index) const { return receivers_.at(index).phase == Phase::Closed; }
    bool leave(std::size_t index, LeaveStyle style);
    void rejoin(std::size_t index);

    const WindowCounters& window() const { return window_; }
    const RunCounters& run() const { return run_; }

private:
    enum class Phase : std::uint8_t { Idle, Connecting, Handshaking, Streaming, Closed };

    struct Receiver {
        UniqueFd fd;
        Phase phase = Phase::Idle;
        bool format_seen = false;
        bool sequence_known = false;
        std::uint64_t last_sequence = 0;
        std::uint64_t window_messages = 0;
        std::string key;
        std::string head;
        FrameReader reader;
    };

    void open_connection(std::size_t index);
    void handle(std::size_t index, std::uint32_t events);
    void finish_connect(Receiver& receiver);
    void read_from(Receiver& receiver);
    void take_stream_bytes(Receiver& receiver, const std::uint8_t* data, std::size_t size, std::int64_t arrival_ns);
    void fail(Receiver& receiver, const std::string& reason);
    void closed_by_server(Receiver& receiver);

    ReceiverTarget target_;
    std::size_t connect_batch_;
    UniqueFd epoll_;
    std::vector<Receiver> receivers_;
    std::size_t launched_ = 0;
    std::size_t pending_ = 0;
    std::uint64_t keys_made_ = 0;
    bool measuring_ = false;
    std::vector<std::uint8_t> read_buffer_;
    WindowCounters window_;
    RunCounters run_;
};

}  // namespace velmora::bench
