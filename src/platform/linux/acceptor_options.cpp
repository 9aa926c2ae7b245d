#include "platform/acceptor_options.hpp"

#include <cerrno>

#include <fcntl.h>

namespace velmora {

std::error_code apply_acceptor_options(boost::asio::ip::tcp::acceptor& acceptor) {
    // On Linux SO_REUSEADDR only lets a new acceptor past TIME_WAIT; it never admits a
    // second one on a port that is being listened on.
    boost::system::error_code ec;
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (ec) {
        return ec;
    }
    // Asio opens sockets without close-on-exec; a capture process started later would hold
    // the listening socket, and connections would still be accepted after the sender died.
    const int fd = acceptor.native_handle();
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        return std::error_code(errno, std::system_category());
    }
    return {};
}

}  // namespace velmora
