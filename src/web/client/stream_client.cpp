/*
 * Connects to a sender's WebSocket stream and reads raw PCM chunks from it. open resolves the
 * host, connects over TCP, performs the upgrade with the token in the query, and requires the
 * first message to be a text format that parses and is playable; only then does it return a
 * StreamClient that owns the connection. next_chunk then reads one binary message at a time into
 * the connection's shared buffer and copies it out. close shuts the socket, which ends a pending
 * read.
 */
#include "web/client/stream_client.hpp"

#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "audio/pcm_format.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

struct StreamClient::Connection {
    explicit Connection(asio::any_io_executor executor) : socket(std::move(executor)) {}
    websocket::stream<tcp::socket> socket;
    beast::flat_buffer buffer;
    StreamFormat format;
};

namespace {

// A host containing ':' is taken as an IPv6 literal and bracketed, so "::1" and 8080 give
// "[::1]:8080".
std::string endpoint_text(const StreamAddress& address) {
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

// The token travels as one query value; escape everything but the unreserved characters.
std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high and low nibbles pick the two digits, so a space (0x20) becomes "%20".
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

Error refused_upgrade(const beast::http::response<beast::http::string_body>& answer) {
    // 401 gets its own message; any other refusal carries the status and, when present, the body,
    // as in "HTTP 403: forbidden".
    if (answer.result() == beast::http::status::unauthorized) {
        return Error("the sender refused the token");
    }
    std::string cause = "HTTP " + std::to_string(answer.result_int());
    if (!answer.body().empty()) {
        cause += ": " + answer.body();
    }
    return Error("the sender refused the stream", {cause});
}

}  // namespace

// These are defined here, where Connection is complete, because unique_ptr's deleter needs the
// full type.
StreamClient::StreamClient(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
StreamClient::StreamClient(StreamClient&&) noexcept = default;
StreamClient& StreamClient::operator=(StreamClient&&) noexcept = default;
StreamClient::~StreamClient() = default;

const StreamFormat& StreamClient::format() const noexcept { return connection_->format; }

asio::awaitable<Result<StreamClient>> StreamClient::open(asio::any_io_executor executor,
                                                         const StreamAddress& address) {
    const std::string where = endpoint_text(address);
    boost::system::error_code ec;
    tcp::resolver resolver(executor);
    // Errors go into ec through redirect_error instead of being thrown, so each step can return
    // its own message.
    const auto endpoints = co_await resolver.async_resolve(address.host, std::to_string(address.port),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return Error("cannot find the sender at " + where, {os_error_text(ec)});
    }
    auto connection = std::make_unique<Connection>(executor);
    // Tries each resolved endpoint in turn until one connects.
    co_await asio::async_connect(connection->socket.next_layer(), endpoints,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return Error("cannot connect to the sender at " + where, {os_error_text(ec)});
    }
    connection->socket.next_layer().set_option(tcp::no_delay(true), ec);

    // The audio messages are 7680 bytes; anything far larger is not this stream.
    connection->socket.read_message_max(1 << 20);
    // answer keeps the HTTP response, so a declined upgrade can report its status and body.
    websocket::response_type answer;
    const std::string host_header = endpoint_text(address);
    co_await connection->socket.async_handshake(answer, host_header, "/ws?token=" + percent_encode(address.token),
                                                asio::redirect_error(asio::use_awaitable, ec));
    // A declined upgrade means the sender answered over HTTP, which is reported apart from
    // transport failures.
    if (ec == websocket::error::upgrade_declined) {
        co_return refused_upgrade(answer);
    }
    if (ec) {
        co_return Error("the WebSocket handshake with " + where + " failed", {ec.message()});
    }

    co_await connection->socket.async_read(connection->buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return Error("the sender at " + where + " ended the stream before its format message", {ec.message()});
    }
    // The first message must be text; a binary audio message arriving first means this is not the
    // expected stream.
    if (!connection->socket.got_text()) {
        co_return Error("the sender's first message is not a format message", {"it is binary"});
    }
    auto format = parse_stream_format(beast::buffers_to_string(connection->buffer.data()));
    // The buffer is cleared once it has been copied into a string, so the next read starts empty.
    connection->buffer.clear();
    if (!format) {
        co_return std::move(format).error();
    }
    // A format can parse and still be rejected by check_playable.
    if (auto playable = check_playable(format.value()); !playable) {
        co_return std::move(playable).error();
    }
    connection->format = std::move(format).value();
    co_return StreamClient(std::move(connection));
}

asio::awaitable<Result<std::vector<std::byte>>> StreamClient::next_chunk() {
    boost::system::error_code ec;
    Connection& c = *connection_;
    co_await c.socket.async_read(c.buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        // operation_aborted comes from close() ending the read here, and is reported as "closed
        // here" rather than as a system message.
        co_return Error("the stream ended", {ec == asio::error::operation_aborted ? "closed here" : ec.message()});
    }
    if (c.socket.got_text()) {
        c.buffer.clear();
        co_return Error("the sender sent text in the audio stream");
    }
    const auto data = c.buffer.data();
    // A 7680-byte message passes only if it is a whole multiple of BYTES_PER_FRAME; any remainder
    // means a frame was cut and the chunk is refused.
    if (data.size() % BYTES_PER_FRAME != 0) {
        c.buffer.clear();
        co_return Error("the sender sent an audio message of " + std::to_string(data.size()) +
                        " bytes, not a whole number of frames");
    }
    // The payload is copied out so that the shared buffer can be cleared before the next read.
    std::vector<std::byte> bytes(data.size());
    asio::buffer_copy(asio::buffer(bytes), data);
    c.buffer.clear();
    co_return bytes;
}

void StreamClient::close() noexcept {
    if (connection_) {
        boost::system::error_code ignored;
        // Errors are ignored because the socket may already be closed or not connected; a read
        // still pending then finishes with operation_aborted.
        connection_->socket.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        connection_->socket.next_layer().close(ignored);
    }
}

}  // namespace velmora
