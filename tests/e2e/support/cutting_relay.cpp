/*
 * Relays loopback TCP on one asio thread and lets a test cut the link. accept_next keeps one
 * accept pending. relay connects each accepted Pair's server socket to the target, and two pumps
 * copy bytes each way until either side fails. The mutex guards cut_, the count and pairs_. pairs_
 * holds weak pointers, so a finished pair frees itself, and cut and the destructor close the pairs
 * still alive.
 */
#include "e2e/support/cutting_relay.hpp"

#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace velmora::test {

namespace asio = boost::asio;
using asio::ip::tcp;

struct CuttingRelay::Pair {
    explicit Pair(asio::io_context& io) : client(io), server(io) {}
    void close() {
        boost::system::error_code ignored;
        client.close(ignored);
        server.close(ignored);
    }
    tcp::socket client;
    tcp::socket server;
};

namespace {

// Copies what `from` sends to `to` until either side ends; then ends both.
template <class Pair>
void pump(std::shared_ptr<Pair> pair, tcp::socket& from, tcp::socket& to,
          std::shared_ptr<std::array<char, 65536>> buffer = std::make_shared<std::array<char, 65536>>()) {
    // Each handler captures the shared pair and buffer, so the sockets and bytes live until the
    // last pending operation ends.
    from.async_read_some(
        asio::buffer(*buffer), [pair, &from, &to, buffer](boost::system::error_code ec, std::size_t n) {
            if (ec) {
                // Closing both sockets makes the opposite pump's pending read fail too, so both
                // directions end together.
                pair->close();
                return;
            }
            asio::async_write(to, asio::buffer(buffer->data(), n),
                              [pair, &from, &to, buffer](boost::system::error_code written, std::size_t) {
                                  if (written) {
                                      pair->close();
                                      return;
                                  }
                                  pump(pair, from, to, buffer);
                              });
        });
}

}  // namespace

CuttingRelay::CuttingRelay(std::uint16_t to_port)
    : to_port_(to_port), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Binding port 0 lets the system pick a free port, which is read back here for port().
    port_ = acceptor_.local_endpoint().port();
    accept_next();
    // The first accept is queued before run starts, so the context has work and run does not
    // return at once.
    thread_ = std::thread([this] { io_.run(); });
}

CuttingRelay::~CuttingRelay() {
    // Closing the acceptor and every pair ends all pending work, so io_.run returns and join can
    // finish.
    asio::post(io_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (auto& held : pairs_) {
            if (auto pair = held.lock()) {
                pair->close();
            }
        }
    });
    thread_.join();
}

void CuttingRelay::accept_next() {
    auto pair = std::make_shared<Pair>(io_);
    acceptor_.async_accept(pair->client, [this, pair](boost::system::error_code ec) {
        if (ec) {
            return;  // closed: the relay is going
        }
        // A connection accepted while the link is cut still counts in connections_ and is then
        // closed at once.
        bool down = false;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
            down = cut_;
            if (!down) {
                pairs_.push_back(pair);
            }
        }
        if (down) {
            pair->close();
        } else {
            relay(pair);
        }
        accept_next();
    });
}

void CuttingRelay::relay(std::shared_ptr<Pair> pair) {
    pair->server.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), to_port_),
                               [pair](boost::system::error_code ec) {
                                   if (ec) {
                                       pair->close();
                                       return;
                                   }
                                   pump(pair, pair->client, pair->server);
                                   pump(pair, pair->server, pair->client);
                               });
}

void CuttingRelay::cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    // The sockets are closed on the io thread, where their handlers run.
    asio::post(io_, [this] {
        std::lock_guard inner(mutex_);
        for (auto& held : pairs_) {
            if (auto pair = held.lock()) {
                pair->close();
            }
        }
        // Connections accepted after this point see cut_ and are never added.
        pairs_.clear();
    });
}

void CuttingRelay::let_through() {
    std::lock_guard lock(mutex_);
    cut_ = false;
}

unsigned CuttingRelay::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

}  // namespace velmora::test
