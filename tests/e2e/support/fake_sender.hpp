#pragma once

// A stand-in sender for the listener's tests, on 127.0.0.1: it accepts connections and plays
// a script on each, so a test can serve exactly the misbehaviour it is about.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace velmora::test {

class FakeSender {
public:
    class Connection;
    // Runs on a thread of its own for each accepted connection; the connection closes when it
    // returns.
    using Script = std::function<void(Connection&)>;

    explicit FakeSender(Script script);
    ~FakeSender();
    FakeSender(const FakeSender&) = delete;
    FakeSender& operator=(const FakeSender&) = delete;

    std::uint16_t port() const { return port_; }
    // The address a listener is given: "http://127.0.0.1:PORT/?token=t".
    std::string url() const;

private:
    friend class Connection;
    void serve(boost::asio::ip::tcp::socket socket);

    Script script_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread accepting_;
    std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
};

// One accepted connection, for a script's steps. A step that fails (the listener left) throws
// nothing: the script goes on and its writes go nowhere.
class FakeSender::Connection {
public:
    Connection(FakeSender& sender, boost::asio::ip::tcp::socket socket);

    // Reads the request's head (up to its empty line) and gives it.
    std::string read_request();
    // Accepts the WebSocket handshake of the request still unread; `decorate` may add to the
    // answer (an extension or subprotocol the client did not ask for, say).
    void accept_websocket(std::function<void(boost::beast::websocket::response_type&)> decorate = {});
    // The same for a request whose head read_request() already gave.
    void accept_websocket_request(std::string_view head);
    // A server frame (unmasked, final) with `opcode` (1 text, 2 binary, 8 close) and `payload`.
    void send_frame(std::uint8_t opcode, std::string_view payload);
    void send_raw(std::string_view bytes);
    // Keeps the connection open, sending nothing, until the fake sender is destroyed.
    void hold();
    // Waits `time`; false once the fake sender is being destroyed (the script should end).
    bool pause(std::chrono::milliseconds time);
    // Waits until `deadline`, so a script can keep a schedule without drift; false as pause().
    bool pause_until(std::chrono::steady_clock::time_point deadline);

private:
    FakeSender& sender_;
    boost::asio::ip::tcp::socket socket_;
};

// A format message: its type, then `fields` (JSON members, e.g. "\"codec\":\"x\"").
std::string format_message_with(std::string_view fields);

}  // namespace velmora::test
