/*
 * Turns on TCP keep-alive for a connected socket and sets its idle time, probe interval and probe
 * count as socket options on the socket's native descriptor.
 */
#include "platform/keep_alive.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace velmora {

std::error_code enable_keep_alive(boost::asio::ip::tcp::socket& socket, const KeepAlive& settings) {
    const int fd = socket.native_handle();
    const int on = 1;
    const int idle = static_cast<int>(settings.idle.count());
    const int interval = static_cast<int>(settings.interval.count());
    const int probes = settings.probes;
    // The four calls run in this order and stop at the first failure, whose errno is returned;
    // options set before that failure stay set.
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        return std::error_code(errno, std::system_category());
    }
    return {};
}

}  // namespace velmora
