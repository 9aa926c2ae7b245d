/*
 * Blocking test clients, each TcpClient with its own io_context. Every operation starts one async
 * call, runs the context for at most its wait, and throws TimeoutError if the handler has not run
 * by then. Bytes the HTTP parser read past a response stay in buffer_, and read_some hands them
 * out first. This lets read_exactly, read_to_end, closed_by_peer and WsClient's frame reader see
 * the stream in order after read_response. Header helpers compare names ignoring ASCII letter
 * case. WsClient sends its handshake through TcpClient, then builds and reads frames by hand,
 * masking what it sends.
 */
#include "support/net_client.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace velmora::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Lengths must match, then bytes are compared after tolower; the casts to unsigned char keep bytes
// above 127 from reaching tolower as negative values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The ways a peer can end the connection; read_some turns these into a 0-byte result instead of
// throwing.
bool is_closed_error(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == http::error::end_of_stream;
}

}  // namespace

// Only the first match is replaced, in place, and later duplicates stay; e.g. replacing
// "connection" in {Connection: keep-alive} with "close" gives {Connection: close} at the same
// position.
HeaderList with_header(HeaderList headers, std::string_view name, std::string_view value) {
    for (auto& [n, v] : headers) {
        if (same_name(n, name)) {
            v = std::string(value);
            return headers;
        }
    }
    headers.emplace_back(std::string(name), std::string(value));
    return headers;
}

// Removes every match, not only the first.
HeaderList without_header(HeaderList headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& header) { return same_name(header.first, name); });
    return headers;
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

// Counts every matching header, so a test can detect duplicated fields.
std::size_t HttpReply::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); }));
}

// The socket is opened before connecting so the receive buffer option applies to this connection.
// A refused or failed connect throws runtime_error, and a connect that takes longer than
// DEFAULT_WAIT throws TimeoutError.
TcpClient::TcpClient(std::uint16_t port, std::optional<int> receive_buffer, std::string_view host) : socket_(io_) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(std::string(host)), port);
    socket_.open(endpoint.protocol());
    if (receive_buffer) {
        socket_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    }
    // The handler writes to these locals by reference; run_bounded does not return until the
    // handler has run or been cancelled and drained, so it never outlives them.
    bool done = false;
    error_code result;
    run_bounded(
        [&] {
            socket_.async_connect(endpoint, [&](error_code ec) {
                result = ec;
                done = true;
            });
        },
        DEFAULT_WAIT, done);
    if (result) {
        throw std::runtime_error("connect to port " + std::to_string(port) + " failed: " + result.message());
    }
}

template <class Start>
void TcpClient::run_bounded(Start&& start, std::chrono::milliseconds wait, bool& done) {
    // Once an earlier run has run out of work the context stays stopped, and without restart
    // run_for would return at once.
    io_.restart();
    start();
    io_.run_for(wait);
    // On timeout the pending operation is cancelled and run() drives its handler to completion
    // with an aborted error, so nothing still refers to the caller's locals when the exception
    // leaves.
    if (!done) {
        error_code ignored;
        socket_.cancel(ignored);
        io_.restart();
        io_.run();
        throw TimeoutError("no answer within " + std::to_string(wait.count()) + " ms");
    }
}

void TcpClient::write(std::string_view bytes, std::chrono::milliseconds wait) {
    bool done = false;
    error_code result;
    run_bounded(
        [&] {
            // The bytes view must stay valid until the write ends, which holds because run_bounded
            // waits for the handler.
            asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), [&](error_code ec, std::size_t) {
                result = ec;
                done = true;
            });
        },
        wait, done);
    if (result) {
        throw std::runtime_error("write failed: " + result.message());
    }
}

std::size_t TcpClient::read_some(char* data, std::size_t size, std::chrono::milliseconds wait) {
    // Bytes left over from read_response come first and are returned without touching the socket,
    // even when fewer than size.
    if (buffer_.size() > 0) {
        const auto n = asio::buffer_copy(asio::buffer(data, size), buffer_.data());
        buffer_.consume(n);
        return n;
    }
    bool done = false;
    error_code result;
    std::size_t count = 0;
    run_bounded(
        [&] {
            socket_.async_read_some(asio::buffer(data, size), [&](error_code ec, std::size_t n) {
                result = ec;
                count = n;
                done = true;
            });
        },
        wait, done);
    // EOF, reset and broken pipe mean the stream ended and give 0; any other error throws.
    if (result && !is_closed_error(result)) {
        throw std::runtime_error("read failed: " + result.message());
    }
    return result ? 0 : count;
}

std::size_t TcpClient::read_exactly(char* data, std::size_t size, std::chrono::milliseconds wait) {
    // One deadline covers all reads, and each read_some gets only the time left; e.g. with a 1000
    // ms wait and a first read taking 300 ms, the next gets about 700 ms.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t got = 0;
    while (got < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw TimeoutError("no answer within " + std::to_string(wait.count()) + " ms");
        }
        const auto n = read_some(data + got, size - got, left);
        // The peer closed early; the short count tells the caller.
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

std::string TcpClient::read_to_end(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string all;
    char chunk[16384];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A peer still open at the deadline throws even if bytes arrived, and what was read so far
        // is dropped.
        if (left.count() <= 0) {
            throw TimeoutError("connection still open after " + std::to_string(wait.count()) + " ms");
        }
        const auto n = read_some(chunk, sizeof chunk, left);
        if (n == 0) {
            return all;
        }
        all.append(chunk, n);
    }
}

HttpReply TcpClient::read_response(bool head_request, std::chrono::milliseconds wait) {
    // The parser reads through buffer_, so bytes beyond this response stay there for later reads.
    http::response_parser<http::string_body> parser;
    // A body over 64 MiB makes the read fail.
    parser.body_limit(64 * 1024 * 1024);
    // skip(true) makes the parser treat the message as having no body, as an answer to HEAD has.
    parser.skip(head_request);
    bool done = false;
    error_code result;
    run_bounded(
        [&] {
            http::async_read(socket_, buffer_, parser, [&](error_code ec, std::size_t) {
                result = ec;
                done = true;
            });
        },
        wait, done);
    // A parse error, an exceeded body limit or an early close all throw here.
    if (result) {
        throw std::runtime_error("reading the response failed: " + result.message());
    }
    auto message = parser.release();
    HttpReply reply;
    reply.status = message.result_int();
    reply.version = message.version();
    // Fields are copied in the parser's order, with names spelled as they came.
    for (const auto& field : message) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    reply.body = std::move(message.body());
    return reply;
}

// A one-byte read decides: 0 means EOF or reset, a byte means data arrived and throws, and a
// TimeoutError means the connection is still open; other read errors propagate.
bool TcpClient::closed_by_peer(std::chrono::milliseconds wait) {
    char byte;
    try {
        if (read_some(&byte, 1, wait) != 0) {
            throw std::runtime_error("unexpected data from the peer");
        }
        return true;
    } catch (const TimeoutError&) {
        return false;
    }
}

std::string format_request(std::string_view method, std::string_view target, const HeaderList& headers,
                           std::string_view body, std::string_view version) {
    std::string text;
    text.append(method).append(" ").append(target).append(" ").append(version).append("\r\n");
    bool has_host = false;
    bool has_length = false;
    for (const auto& [name, value] : headers) {
        has_host = has_host || same_name(name, "Host");
        has_length = has_length || same_name(name, "Content-Length");
        text.append(name).append(": ").append(value).append("\r\n");
    }
    if (!has_host) {
        text.append("Host: 127.0.0.1\r\n");
    }
    if (!body.empty() && !has_length) {
        text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    text.append("\r\n").append(body);
    return text;
}

// Any Connection header from the caller is replaced by "close"; HEAD is recognised only by the
// exact upper-case method name.
HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view target, HeaderList headers,
                       std::string_view body) {
    TcpClient client(port);
    client.write(format_request(method, target, with_header(std::move(headers), "Connection", "close"), body));
    return client.read_response(method == "HEAD");
}

HeaderList websocket_request_headers() {
    return {
        {"Host", "127.0.0.1"},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
    };
}

// The handshake answer goes through read_response, so any frame bytes that arrived with it stay
// buffered for read_frame.
WsClient::WsClient(std::uint16_t port, std::string_view target, const HeaderList& headers,
                   std::optional<int> receive_buffer)
    : tcp_(port, receive_buffer) {
    tcp_.write(format_request("GET", target, headers));
    reply_ = tcp_.read_response();
}

// A frame is read in three steps: two bytes, then the rest of the header whose size the second
// byte gives, then the payload whose length the header gives. Each step gets the full wait on its
// own. A short read at any step means the connection ended and yields nothing.
std::optional<WsFrame> WsClient::read_frame(std::chrono::milliseconds wait) {
    std::string bytes(2, '\0');
    if (tcp_.read_exactly(bytes.data(), 2, wait) < 2) {
        return std::nullopt;
    }
    // E.g. a second byte of 0xFE (mask bit set, length 126) gives 2 + 2 + 4 = 8 header bytes.
    const std::size_t header = ws_header_bytes(static_cast<std::uint8_t>(bytes[1]));
    bytes.resize(header);
    if (tcp_.read_exactly(bytes.data() + 2, header - 2, wait) < header - 2) {
        return std::nullopt;
    }
    bytes.resize(header + static_cast<std::size_t>(ws_payload_length(bytes)));
    if (tcp_.read_exactly(bytes.data() + header, bytes.size() - header, wait) < bytes.size() - header) {
        return std::nullopt;
    }
    std::size_t consumed = 0;
    // bytes now holds exactly one whole frame, so consumed is not needed.
    return parse_ws_frame(bytes, consumed);
}

// Builds one final frame (FIN set) with the mask bit in the length byte. Lengths under 126 fit in
// that byte, lengths up to 65535 follow 126 as two big-endian bytes, and larger ones follow 127 as
// eight. E.g. a 300-byte payload gives 0xFE, 0x01, 0x2C.
void WsClient::send_frame(std::uint8_t opcode, std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
        }
    }
    // A fixed mask keeps the wire bytes the same on every run; each payload byte is XORed with
    // mask[i % 4].
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    tcp_.write(frame);
}

}  // namespace velmora::test
