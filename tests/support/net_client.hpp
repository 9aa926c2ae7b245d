#pragma once

// Small blocking clients for tests: plain HTTP/1.1 and a raw WebSocket client that shows
// every frame as it came over the wire. Every wait is bounded; a bound that passes throws.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "support/timeout_error.hpp"
#include "support/ws_frames.hpp"

namespace velmora::test {

inline constexpr std::chrono::milliseconds DEFAULT_WAIT{10'000};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// `headers` with `name` (any letter case) replaced by `value`, or added at the end.
HeaderList with_header(HeaderList headers, std::string_view name, std::string_view value);
// `headers` without any header called `name` (any letter case).
HeaderList without_header(HeaderList headers, std::string_view name);

struct HttpReply {
    unsigned status = 0;
    unsigned version = 11;  // 10 or 11
    HeaderList headers;     // in the order received
    std::string body;

    // The first header called `name` (any letter case).
    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

// One TCP connection with bounded waits.
class TcpClient {
public:
    // Connects to host:port. `receive_buffer` sets SO_RCVBUF before connecting (the kernel may
    // round it), which makes a client that stops reading fill up quickly.
    explicit TcpClient(std::uint16_t port, std::optional<int> receive_buffer = std::nullopt,
                       std::string_view host = "127.0.0.1");

    void write(std::string_view bytes, std::chrono::milliseconds wait = DEFAULT_WAIT);

    // Some bytes; 0 once the peer has closed (or reset) the connection. Throws TimeoutError.
    std::size_t read_some(char* data, std::size_t size, std::chrono::milliseconds wait = DEFAULT_WAIT);

    // Exactly `size` bytes unless the connection ends first; returns how many came.
    std::size_t read_exactly(char* data, std::size_t size, std::chrono::milliseconds wait = DEFAULT_WAIT);

    // Everything until the peer closes. Throws TimeoutError if it does not close in time.
    std::string read_to_end(std::chrono::milliseconds wait = DEFAULT_WAIT);

    // Reads one HTTP response. For the answer to a HEAD request pass `head_request`, so no
    // body is expected whatever Content-Length says.
    HttpReply read_response(bool head_request = false, std::chrono::milliseconds wait = DEFAULT_WAIT);

    // True when the peer closes the connection (EOF or reset) within `wait` without sending
    // anything more; false when it stays open. Throws if data arrives.
    bool closed_by_peer(std::chrono::milliseconds wait);

    boost::asio::ip::tcp::socket& socket() { return socket_; }

private:
    template <class Start>
    void run_bounded(Start&& start, std::chrono::milliseconds wait, bool& done);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;  // bytes read ahead of what the caller took
};

// The request text for `method target` with the given headers (Host added when missing,
// Content-Length added for a body).
std::string format_request(std::string_view method, std::string_view target, const HeaderList& headers,
                           std::string_view body = {}, std::string_view version = "HTTP/1.1");

// One request on a fresh connection ("Connection: close").
HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target, HeaderList headers = {},
                       std::string_view body = {});

// The headers of a correct WebSocket handshake request.
HeaderList websocket_request_headers();

// A WebSocket client that does its own framing, to see frames exactly as sent.
class WsClient {
public:
    // Sends the handshake for `target` with `headers` and reads the answer. The client is
    // open when the answer is 101.
    WsClient(std::uint16_t port, std::string_view target, const HeaderList& headers = websocket_request_headers(),
             std::optional<int> receive_buffer = std::nullopt);

    const HttpReply& handshake_reply() const { return reply_; }
    bool open() const { return reply_.status == 101; }

    // The next frame, or nothing once the server has closed the connection.
    std::optional<WsFrame> read_frame(std::chrono::milliseconds wait = DEFAULT_WAIT);

    // Sends a masked frame, as a client must.
    void send_frame(std::uint8_t opcode, std::string_view payload);

    TcpClient& tcp() { return tcp_; }

private:
    TcpClient tcp_;
    HttpReply reply_;
};

}  // namespace velmora::test
