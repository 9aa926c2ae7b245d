#pragma once

// A link the test can cut: relays TCP connections on 127.0.0.1 to another port, both ways as
// they come. cut() drops every relayed connection and turns new ones away (accepted and closed
// at once, as a link that is down answers nothing a client can use) until let_through().

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velmora::test {

class CuttingRelay {
public:
    explicit CuttingRelay(std::uint16_t to_port);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    std::uint16_t port() const { return port_; }
    void cut();
    void let_through();
    // Connections accepted so far, turned away or relayed.
    unsigned connections() const;

private:
    struct Pair;
    void accept_next();
    void relay(std::shared_ptr<Pair> pair);

    std::uint16_t to_port_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    bool cut_ = false;
    unsigned connections_ = 0;
    std::vector<std::weak_ptr<Pair>> pairs_;
    std::thread thread_;
};

}  // namespace velmora::test
