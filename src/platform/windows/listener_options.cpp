#include "platform/listener_options.hpp"

#include <winsock2.h>

namespace velmora {

std::error_code apply_listener_options(boost::asio::ip::tcp::acceptor& acceptor) {
    // SO_REUSEADDR on Windows would let a second listener steal the port; exclusive use is
    // the safe form.
    BOOL exclusive = TRUE;
    if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
        return std::error_code(WSAGetLastError(), std::system_category());
    }
    return {};
}

}  // namespace velmora
