#include "web/stream_connection.hpp"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "core/asio_awaitable.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "audio/chunk.hpp"
#include "audio/pcm_format.hpp"
#include "web/frame_batch.hpp"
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

boost::asio::awaitable<void> run_stream_connection(boost::asio::ip::tcp::socket socket, HttpRequest request,
                                                   StreamAccepted stream) {
    using boost::asio::redirect_error;
    using boost::asio::use_awaitable;

    // The watchdog bounds every write, so no per-operation timer is needed.
    SendWatchdog watchdog(co_await boost::asio::this_coro::executor, socket, WATCHDOG_PERIOD);
    boost::system::error_code ec;

    // The upgrade checks accepted the request, its key included, so the answer is fixed. The
    // request's headers are not kept for the life of the connection.
    std::string answer = switching_protocols_answer(std_view(request[http::field::sec_websocket_key]));
    static_cast<void>(HttpRequest(std::move(request)));
    watchdog.write_started(HANDSHAKE_LIMIT);
    co_await boost::asio::async_write(socket, boost::asio::buffer(answer), redirect_error(use_awaitable, ec));
    watchdog.write_finished();
    if (ec) {
        co_return;
    }
    answer = std::string();

    // Each message is one frame whose header and payload leave in one gather write: the
    // payload is the chunk's own buffer, shared with every other receiver, never copied.
    const WsFrameHeader format_header(WsOpcode::text, FORMAT_MESSAGE.size());
    watchdog.write_started(STALLED_SEND_LIMIT);
    co_await boost::asio::async_write(socket,
                                      std::array{boost::asio::const_buffer(format_header.data(), format_header.size()),
                                                 boost::asio::buffer(FORMAT_MESSAGE)},
                                      redirect_error(use_awaitable, ec));
    watchdog.write_finished();
    if (ec) {
        co_return;
    }

    // From here a write that the socket takes at once never passes through the event loop: the
    // socket is non-blocking, and only a full one is waited on.
    socket.non_blocking(true, ec);
    if (ec) {
        co_return;
    }
    HubReceiver& receiver = stream.receiver;
    FrameBatch batch(stream.timing);
    while (true) {
        const HubBatchResult taken = batch.take(receiver);
        const auto* count = std::get_if<std::size_t>(&taken);
        if (count == nullptr) {
            co_return;  // lagged or closed
        }
        if (*count == 0) {
            co_await receiver.wait_ready();
            continue;
        }
        // A batch with room left took everything there was: the next step is to wait (which
        // looks once more, under the same lock as the park), not another look of its own.
        const bool took_all = *count < FrameBatch::MAX_FRAMES;
        bool deadline_set = false;
        while (!batch.done()) {
            const std::size_t frames_before = batch.frames_left();
            const std::size_t completed = batch.write_some(socket, ec);
            if (ec && ec != boost::asio::error::would_block) {
                co_return;
            }
            // The lag rule as for a connection that takes the next chunk only once the one
            // before has gone out: it would have taken the first frame's successor just now.
            if (completed > 0 && receiver.would_lag_without(frames_before - 1)) {
                co_return;
            }
            if (batch.done()) {
                break;
            }
            // The socket is full. Each frame gets the whole stall limit from the moment it
            // has to wait.
            if (completed > 0 || !deadline_set) {
                watchdog.write_started(STALLED_SEND_LIMIT);
                deadline_set = true;
            }
            co_await socket.async_wait(boost::asio::ip::tcp::socket::wait_write, redirect_error(use_awaitable, ec));
            if (ec) {
                co_return;
            }
        }
        if (deadline_set) {
            watchdog.write_finished();
        }
        if (took_all) {
            co_await receiver.wait_ready();
        }
    }
}

}  // namespace velmora
