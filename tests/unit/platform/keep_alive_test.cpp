// A receiver's connection asks the system to probe a quiet sender, so one that vanished is
// noticed: the settings must reach the socket as given.
#include "platform/keep_alive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// The value stays -1 if getsockopt fails, and the expectation reports that failure too.
int socket_option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

TEST(KeepAlive, TheSystemProbesAQuietConnectionAsAsked) {
    namespace asio = boost::asio;
    asio::io_context io;
    // The listening acceptor lets connect complete without an accept, giving a real connected
    // socket on a free loopback port.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket socket(io);
    socket.connect(acceptor.local_endpoint());
    // Keep-alive is off to begin with, so the 1 below is enable_keep_alive's doing.
    ASSERT_EQ(socket_option(socket.native_handle(), SOL_SOCKET, SO_KEEPALIVE), 0);

    // A false result means no error. Each setting must then read back unchanged from its own
    // socket option.
    ASSERT_FALSE(enable_keep_alive(
        socket, KeepAlive{.idle = std::chrono::seconds(7), .interval = std::chrono::seconds(3), .probes = 4}));
    const int fd = socket.native_handle();
    EXPECT_EQ(socket_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 7);
    EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
    EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
}

TEST(KeepAlive, AClosedSocketReportsTheSystemsError) {
    boost::asio::io_context io;
    // Never opened, so setting any option on it fails. The call uses the default settings.
    boost::asio::ip::tcp::socket socket(io);
    EXPECT_TRUE(enable_keep_alive(socket));
}

}  // namespace
}  // namespace velmora
