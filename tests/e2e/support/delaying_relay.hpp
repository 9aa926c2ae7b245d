#pragma once

// A slow link: relays TCP connections on 127.0.0.1 to another port and holds every byte a fixed
// time, both ways, as a longer network path does. The bytes keep their order and their spacing;
// only their moment moves. With no delay it is a plain relay.

#include <chrono>
#include <cstdint>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velmora::test {

class DelayingRelay {
public:
    DelayingRelay(std::uint16_t to_port, std::chrono::milliseconds delay);
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    std::uint16_t port() const { return port_; }

private:
    std::uint16_t to_port_;
    std::chrono::milliseconds delay_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace velmora::test
