/*
 * Serves a scripted WebSocket peer on loopback. An accept thread takes connections and gives each
 * its own thread, which wraps the socket in a Connection and runs the script on it. Connection
 * lets the script read the request head, do a handshake, write hand-built frames or bytes, and
 * wait. The destructor sets stopping_ and notifies, which ends every hold and pause. It then
 * connects once to wake the accept and joins all threads.
 */
#include "e2e/support/fake_sender.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace velmora::test {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

FakeSender::FakeSender(Script script)
    : script_(std::move(script)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] {
        while (true) {
            boost::system::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            std::lock_guard lock(mutex_);
            // Checking stopping_ after the accept makes the destructor's waking connection end the
            // loop instead of being served.
            if (ec || stopping_) {
                return;
            }
            // connections_ grows only under the mutex and is joined only after the accept thread
            // ends, so the destructor sees the full list.
            connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    });
}

FakeSender::~FakeSender() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    boost::system::error_code ignored;
    // A connection made only to wake the blocking accept.
    tcp::socket waker(io_);
    waker.connect(acceptor_.local_endpoint(), ignored);
    accepting_.join();
    for (auto& connection : connections_) {
        connection.join();
    }
}

std::string FakeSender::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=t"; }

void FakeSender::serve(tcp::socket socket) {
    Connection connection(*this, std::move(socket));
    script_(connection);
}

FakeSender::Connection::Connection(FakeSender& sender, tcp::socket socket)
    : sender_(sender), socket_(std::move(socket)) {}

std::string FakeSender::Connection::read_request() {
    asio::streambuf buffer;
    boost::system::error_code ec;
    // The result is cut at read_until's count, which includes the blank line, so bytes read past
    // the head stay out of it.
    const std::size_t head = asio::read_until(socket_, buffer, "\r\n\r\n", ec);
    const std::string text(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    return text.substr(0, head);
}

void FakeSender::Connection::accept_websocket(std::function<void(websocket::response_type&)> decorate) {
    websocket::stream<tcp::socket&> stream(socket_);
    if (decorate) {
        stream.set_option(websocket::stream_base::decorator(std::move(decorate)));
    }
    boost::system::error_code ignored;
    stream.accept(ignored);
}

void FakeSender::Connection::accept_websocket_request(std::string_view head) {
    websocket::stream<tcp::socket&> stream(socket_);
    boost::system::error_code ignored;
    // The handshake uses a head the script has already read, so Beast does not read it from the
    // socket again.
    stream.accept(asio::buffer(head.data(), head.size()), ignored);
}

void FakeSender::Connection::send_frame(std::uint8_t opcode, std::string_view payload) {
    std::string frame;
    // 0x80 sets FIN, and no mask bit is set, so each frame is a single unmasked fragment.
    frame += static_cast<char>(0x80 | opcode);
    // A 5-byte payload takes one length byte. 300 bytes take 126, then 0x01 0x2C. Above 65535, the
    // length is 127 followed by eight big-endian bytes.
    if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF);
        }
    }
    frame += payload;
    send_raw(frame);
}

void FakeSender::Connection::send_raw(std::string_view bytes) {
    boost::system::error_code ignored;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ignored);
}

void FakeSender::Connection::hold() {
    std::unique_lock lock(sender_.mutex_);
    sender_.stopping_changed_.wait(lock, [this] { return sender_.stopping_; });
}

bool FakeSender::Connection::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(sender_.mutex_);
    // Returns true if the full time passed and false once shutdown began, so a script can stop
    // early.
    return !sender_.stopping_changed_.wait_for(lock, time, [this] { return sender_.stopping_; });
}

bool FakeSender::Connection::pause_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(sender_.mutex_);
    return !sender_.stopping_changed_.wait_until(lock, deadline, [this] { return sender_.stopping_; });
}

std::string format_message_with(std::string_view fields) {
    return std::string(R"({"type":"format",)") + std::string(fields) + "}";
}

}  // namespace velmora::test
