#include "platform/acceptor_options.hpp"

#include <winsock2.h>
#include <windows.h>

namespace velmora {

std::error_code apply_acceptor_options(boost::asio::ip::tcp::acceptor& acceptor) {
    // SO_REUSEADDR on Windows would let a second acceptor steal the port; exclusive use is
    // the safe form.
    const SOCKET socket = acceptor.native_handle();
    BOOL exclusive = TRUE;
    if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0) {
        return std::error_code(WSAGetLastError(), std::system_category());
    }
    // No capture process inherits the listening socket: a child is given only the handles
    // on its handle list (the process code's PROC_THREAD_ATTRIBUTE_HANDLE_LIST).
    return {};
}

}  // namespace velmora
