#include "web/stream_session.hpp"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "audio/chunk.hpp"
#include "audio/pcm_format.hpp"
#include "web/send_watchdog.hpp"
#include "web/websocket_frames.hpp"

namespace velmora {
namespace {

namespace http = boost::beast::http;

// Writes to a receiver that has stopped reading never finish once its socket buffers are
// full, and such a receiver would hold its connection forever. A write that cannot finish
// within twice the audio the hub holds means the receiver could only come back lagged, so
// the connection ends then. Idle connections (no audio to send) are never timed out.
constexpr auto STALLED_SEND_LIMIT = 2 * HUB_CAPACITY * std::chrono::milliseconds(CHUNK_MS);

// The handshake can only be finished within the HTTP request's own time limit.
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(30);

// Checking at half the stall limit ends a stalled write between one and one and a half limits.
constexpr auto WATCHDOG_PERIOD = STALLED_SEND_LIMIT / 2;

}  // namespace

boost::asio::awaitable<void> run_stream_connection(boost::asio::ip::tcp::socket socket,
                                                   HttpRequest request, HubReceiver receiver) {
    using boost::asio::redirect_error;
    using boost::asio::use_awaitable;

    // The watchdog bounds every write, so no per-operation timer is needed.
    SendWatchdog watchdog(co_await boost::asio::this_coro::executor, socket, WATCHDOG_PERIOD);
    boost::system::error_code ec;

    // The upgrade checks accepted the request, its key included, so the answer is fixed.
    const std::string answer = switching_protocols_answer(std_view(request[http::field::sec_websocket_key]));
    watchdog.write_started(HANDSHAKE_LIMIT);
    co_await boost::asio::async_write(socket, boost::asio::buffer(answer), redirect_error(use_awaitable, ec));
    watchdog.write_finished();
    if (ec) {
        co_return;
    }

    // Each message is one frame whose header and payload leave in one gather write: the
    // payload is the chunk's own buffer, shared with every other receiver, never copied.
    const WsFrameHeader format_header(WsOpcode::text, FORMAT_MESSAGE.size());
    watchdog.write_started(STALLED_SEND_LIMIT);
    co_await boost::asio::async_write(
        socket,
        std::array{boost::asio::const_buffer(format_header.data(), format_header.size()),
                   boost::asio::buffer(FORMAT_MESSAGE)},
        redirect_error(use_awaitable, ec));
    watchdog.write_finished();
    if (ec) {
        co_return;
    }

    while (true) {
        auto received = co_await receiver.receive();
        const auto* chunk = std::get_if<PcmChunk>(&received);
        if (!chunk) {
            co_return;  // lagged or closed
        }
        const PcmBytes& payload = **chunk;
        const WsFrameHeader header(WsOpcode::binary, payload.size());
        watchdog.write_started(STALLED_SEND_LIMIT);
        co_await boost::asio::async_write(
            socket,
            std::array{boost::asio::const_buffer(header.data(), header.size()),
                       boost::asio::const_buffer(payload.data(), payload.size())},
            redirect_error(use_awaitable, ec));
        watchdog.write_finished();
        if (ec) {
            co_return;
        }
    }
}

}  // namespace velmora
