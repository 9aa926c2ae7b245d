#include "listen/stream_client.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/asio_awaitable.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "audio/pcm_format.hpp"
#include "core/unicode.hpp"
#include "platform/keep_alive.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Finding the sender, the handshake and the format message (which a sender sends at once)
// together; after that a quiet stream is a quiet PC, never a reason to give up.
constexpr auto OPENING_TIME_LIMIT = std::chrono::seconds(10);

}  // namespace

struct StreamClient::Connection {
    explicit Connection(asio::any_io_executor executor)
        : resolver(executor), socket(executor), opening_deadline(executor) {}
    tcp::resolver resolver;
    websocket::stream<tcp::socket> socket;
    beast::flat_buffer buffer;
    StreamFormat format;
    asio::steady_timer opening_deadline;
    bool opening_timed_out = false;
    bool timing = false;
    std::optional<ChunkTiming> pending_timing;  // read, its chunk not yet
    std::optional<ChunkTiming> last_timing;     // of the chunk given last
    // Set when the sender sent a close frame: it is ending the stream.
    std::optional<websocket::close_reason> closed_by_sender;
};

namespace {

// Everything in the answer came from the network: shown escaped and cut.
Error refused_upgrade(const http::response<http::string_body>& answer) {
    if (answer.result() == http::status::unauthorized) {
        return Error("the sender refused the token");
    }
    std::string cause = "HTTP " + std::to_string(answer.result_int());
    if (!answer.reason().empty()) {
        cause += " " + printable_text(std::string_view(answer.reason().data(), answer.reason().size()));
    }
    if (!answer.body().empty()) {
        cause += ": " + printable_text(answer.body());
    }
    return Error("the sender refused the stream", {cause});
}

// RFC 6455 (4.1): a client that did not ask for an extension or a subprotocol fails the
// connection when the server's answer selects one.
std::optional<Error> unrequested_selection(const http::response<http::string_body>& answer, const std::string& where) {
    for (const auto field : {http::field::sec_websocket_extensions, http::field::sec_websocket_protocol}) {
        const auto selected = answer.find(field);
        if (selected != answer.end()) {
            const auto name = http::to_string(field);
            return Error("the sender at " + where + " answered the handshake with what this client did not ask for",
                         {std::string(name.data(), name.size()) + ": " +
                          printable_text(std::string_view(selected->value().data(), selected->value().size()))});
        }
    }
    return std::nullopt;
}

std::string close_text(const websocket::close_reason& reason) {
    std::string text = "the sender closed it (close code " + std::to_string(reason.code);
    if (!reason.reason.empty()) {
        text += ": " + printable_text(std::string_view(reason.reason.data(), reason.reason.size()));
    }
    return text + ")";
}

}  // namespace

StreamClient::StreamClient(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
StreamClient::StreamClient(StreamClient&&) noexcept = default;
StreamClient& StreamClient::operator=(StreamClient&&) noexcept = default;
StreamClient::~StreamClient() = default;

const StreamFormat& StreamClient::format() const noexcept { return connection_->format; }

asio::awaitable<OpenOutcome> StreamClient::open(asio::any_io_executor executor, const StreamAddress& address,
                                                bool timing) {
    const std::string where = endpoint_text(address);
    auto connection = std::make_unique<Connection>(executor);
    Connection& c = *connection;
    c.timing = timing;
    // Whatever step is under way when the limit passes fails at once. The handler touches
    // the connection only while this call runs: a limit that passes just as the call ends
    // (its handler already queued) finds `opening` false.
    const auto opening = std::make_shared<bool>(true);
    const struct OpeningEnd {
        std::shared_ptr<bool> opening;
        ~OpeningEnd() { *opening = false; }
    } opening_end{opening};
    c.opening_deadline.expires_after(OPENING_TIME_LIMIT);
    c.opening_deadline.async_wait([&c, opening](const boost::system::error_code& ec) {
        if (!ec && *opening) {
            c.opening_timed_out = true;
            boost::system::error_code ignored;
            c.resolver.cancel();
            c.socket.next_layer().close(ignored);
        }
    });
    const auto too_slow = [&](std::string what) {
        return OpenOutcome(
            Error(std::move(what), {"no answer within " + std::to_string(OPENING_TIME_LIMIT.count()) + " s"}), false);
    };
    const auto failed = [](Error error) { return OpenOutcome(std::move(error), false); };
    const auto refused = [](Error error) { return OpenOutcome(std::move(error), true); };

    boost::system::error_code ec;
    const auto endpoints = co_await c.resolver.async_resolve(address.host, std::to_string(address.port),
                                                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return c.opening_timed_out ? too_slow("cannot find the sender at " + where)
                                      : failed(Error("cannot find the sender at " + where, {os_error_text(ec)}));
    }
    co_await asio::async_connect(c.socket.next_layer(), endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return c.opening_timed_out ? too_slow("cannot connect to the sender at " + where)
                                      : failed(Error("cannot connect to the sender at " + where, {os_error_text(ec)}));
    }
    c.socket.next_layer().set_option(tcp::no_delay(true), ec);
    // Without probes, a sender that vanished would look like a quiet one for ever. A system
    // that cannot probe still streams; it only notices a vanished sender later (or never).
    enable_keep_alive(c.socket.next_layer());
    // The sender never closes a stream with a close frame, so one means it is ending: the
    // connection ends here at once, instead of waiting for the sender to close it as well.
    c.socket.control_callback([&c](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) {
            c.closed_by_sender = c.socket.reason();
            boost::system::error_code ignored;
            c.socket.next_layer().close(ignored);
        }
    });

    // The audio messages are 7680 bytes; anything far larger is not this stream.
    c.socket.read_message_max(1 << 20);
    websocket::response_type answer;
    co_await c.socket.async_handshake(answer, where,
                                      "/ws?token=" + percent_encode(address.token) + (timing ? "&timing=1" : ""),
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (c.opening_timed_out) {
        co_return too_slow("the sender at " + where + " did not answer the WebSocket handshake");
    }
    if (ec == websocket::error::upgrade_declined) {
        co_return refused(refused_upgrade(answer));
    }
    if (ec) {
        co_return failed(Error("the WebSocket handshake with " + where + " failed", {printable_text(ec.message())}));
    }
    if (auto unrequested = unrequested_selection(answer, where)) {
        co_return refused(std::move(*unrequested));
    }

    co_await c.socket.async_read(c.buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (c.opening_timed_out) {
        co_return too_slow("the sender at " + where + " sent no format message");
    }
    if (ec) {
        co_return failed(Error("the sender at " + where + " ended the stream before its format message",
                               {c.closed_by_sender ? close_text(*c.closed_by_sender) : ec.message()}));
    }
    c.opening_deadline.cancel();
    if (!c.socket.got_text()) {
        co_return refused(Error("the sender's first message is not a format message", {"it is binary"}));
    }
    auto format = parse_stream_format(beast::buffers_to_string(c.buffer.data()));
    c.buffer.clear();
    if (!format) {
        co_return refused(std::move(format).error());
    }
    if (auto playable = check_playable(format.value()); !playable) {
        co_return refused(std::move(playable).error());
    }
    c.format = std::move(format).value();
    co_return OpenOutcome(StreamClient(std::move(connection)));
}

std::optional<ChunkTiming> StreamClient::last_timing() const noexcept { return connection_->last_timing; }

asio::awaitable<ChunkOutcome> StreamClient::next_chunk() {
    boost::system::error_code ec;
    Connection& c = *connection_;
    for (;;) {
        co_await c.socket.async_read(c.buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !c.timing || !c.socket.got_text()) {
            break;
        }
        // A timing message belongs to the chunk that follows it; two in a row would leave one
        // chunk with the other's place.
        auto timing = parse_chunk_timing(beast::buffers_to_string(c.buffer.data()));
        c.buffer.clear();
        if (!timing) {
            co_return ChunkOutcome(std::move(timing).error(), false);
        }
        if (c.pending_timing) {
            co_return ChunkOutcome(Error("the sender sent two chunk timings without a chunk between them"), false);
        }
        c.pending_timing = timing.value();
    }
    if (c.closed_by_sender) {
        co_return ChunkOutcome(Error("the stream ended", {close_text(*c.closed_by_sender)}), true);
    }
    if (ec == asio::error::timed_out) {
        // The keep-alive probes went unanswered: the sender is gone, not merely quiet.
        co_return ChunkOutcome(Error("the sender stopped answering", {os_error_text(ec)}), true);
    }
    if (ec) {
        co_return ChunkOutcome(
            Error("the stream ended", {ec == asio::error::operation_aborted ? "closed here" : ec.message()}), true);
    }
    if (c.socket.got_text()) {
        c.buffer.clear();
        co_return ChunkOutcome(Error("the sender sent text in the audio stream"), false);
    }
    const auto data = c.buffer.data();
    if (data.size() % BYTES_PER_FRAME != 0) {
        c.buffer.clear();
        co_return ChunkOutcome(Error("the sender sent an audio message of " + std::to_string(data.size()) +
                                     " bytes, not a whole number of frames"),
                               false);
    }
    if (c.timing && !c.pending_timing) {
        c.buffer.clear();
        co_return ChunkOutcome(Error("the sender sent a chunk without its timing",
                                     {"playing in step needs a sender that tells each chunk's timing"}),
                               false);
    }
    c.last_timing = std::exchange(c.pending_timing, std::nullopt);
    std::vector<std::byte> bytes(data.size());
    asio::buffer_copy(asio::buffer(bytes), data);
    c.buffer.clear();
    co_return ChunkOutcome(std::move(bytes));
}

void StreamClient::close() noexcept {
    if (connection_) {
        boost::system::error_code ignored;
        connection_->opening_deadline.cancel();
        connection_->socket.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        connection_->socket.next_layer().close(ignored);
    }
}

}  // namespace velmora
