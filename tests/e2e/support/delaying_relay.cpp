/*
 * Relays loopback TCP with a fixed delay each way, using coroutines on one asio thread. accept
 * spawns relay for each client; relay connects to the target and calls carry for both directions.
 * In each Way, read_side stamps every read with now + delay into held. write_side sleeps on wake
 * until the front entry is due and then writes it. Both run on the io thread, and cancelling wake
 * is how the reader reports new data or its end.
 */
#include "e2e/support/delaying_relay.hpp"

#include <deque>
#include <memory>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace velmora::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One way of one connection: what is read waits in `held` until its moment has come.
struct Way {
    Way(std::shared_ptr<tcp::socket> from_socket, std::shared_ptr<tcp::socket> to_socket)
        : from(std::move(from_socket)), to(std::move(to_socket)), wake(from->get_executor()) {}

    struct Held {
        Clock::time_point due;
        std::vector<char> bytes;
    };

    // Ends both sockets, so that the other way of the connection ends too.
    void end() {
        boost::system::error_code ignored;
        from->close(ignored);
        to->close(ignored);
        wake.cancel();
    }

    std::shared_ptr<tcp::socket> from;
    std::shared_ptr<tcp::socket> to;
    asio::steady_timer wake;
    std::deque<Held> held;
    bool reading = true;
};

asio::awaitable<void> read_side(std::shared_ptr<Way> way, std::chrono::milliseconds delay) {
    std::vector<char> buffer(65536);
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n =
            co_await way->from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            break;
        }
        // Each read keeps its own due time, so bytes that arrived 5 ms apart leave 5 ms apart.
        way->held.push_back({Clock::now() + delay, {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)}});
        // A writer waiting on an empty queue is woken to look at held again.
        way->wake.cancel();
    }
    // Once reading stops, the writer still drains everything held before it ends the sockets.
    way->reading = false;
    way->wake.cancel();
}

asio::awaitable<void> write_side(std::shared_ptr<Way> way) {
    boost::system::error_code ec;
    while (way->reading || !way->held.empty()) {
        if (way->held.empty()) {
            // With nothing held, the timer waits forever, until read_side cancels it.
            way->wake.expires_at(Clock::time_point::max());
        } else if (way->held.front().due > Clock::now()) {
            way->wake.expires_at(way->held.front().due);
        } else {
            // The entry leaves held before the write, so the bytes being written belong to this
            // frame while the reader keeps appending.
            const auto next = std::move(way->held.front());
            way->held.pop_front();
            co_await asio::async_write(*way->to, asio::buffer(next.bytes),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                break;
            }
            continue;
        }
        // A cancelled wait also lands here; the error is ignored and the loop looks at held again.
        co_await way->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // The sockets are shared with the opposite Way, so closing them makes both read sides fail and
    // ends the whole connection.
    way->end();
}

void carry(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to, std::chrono::milliseconds delay) {
    auto way = std::make_shared<Way>(std::move(from), std::move(to));
    const auto executor = way->from->get_executor();
    asio::co_spawn(executor, read_side(way, delay), asio::detached);
    asio::co_spawn(executor, write_side(way), asio::detached);
}

asio::awaitable<void> relay(tcp::socket accepted, std::uint16_t to_port, std::chrono::milliseconds delay) {
    auto client = std::make_shared<tcp::socket>(std::move(accepted));
    auto sender = std::make_shared<tcp::socket>(client->get_executor());
    boost::system::error_code ec;
    co_await sender->async_connect({asio::ip::address_v4::loopback(), to_port},
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;  // the client's socket closes here: the link has nothing behind it
    }
    // Small messages (a clock request, a chunk's timing) leave as soon as they are due.
    client->set_option(tcp::no_delay(true), ec);
    sender->set_option(tcp::no_delay(true), ec);
    carry(client, sender, delay);
    carry(sender, client, delay);
}

asio::awaitable<void> accept(tcp::acceptor& acceptor, std::uint16_t to_port, std::chrono::milliseconds delay) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket accepted = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;  // closed: the relay is going
        }
        // Each relay runs as its own coroutine, so the accept loop takes the next client at once.
        asio::co_spawn(acceptor.get_executor(), relay(std::move(accepted), to_port, delay), asio::detached);
    }
}

}  // namespace

DelayingRelay::DelayingRelay(std::uint16_t to_port, std::chrono::milliseconds delay)
    : to_port_(to_port), delay_(delay), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept(acceptor_, to_port_, delay_), asio::detached);
    // The accept coroutine is spawned before run, so the context has work and run keeps going
    // until stop.
    thread_ = std::thread([this] { io_.run(); });
}

DelayingRelay::~DelayingRelay() {
    // Whatever is under way is dropped with the context: the link goes as a pulled cable does.
    io_.stop();
    thread_.join();
}

}  // namespace velmora::test
