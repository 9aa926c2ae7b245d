#include "platform/keep_alive.hpp"

#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>

namespace velmora {

std::error_code enable_keep_alive(boost::asio::ip::tcp::socket& socket, const KeepAlive& settings) {
    // Windows takes the idle time and the interval in milliseconds; the number of probes is
    // the system's own (10 since Windows Vista).
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(settings.idle).count());
    values.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(settings.interval).count());
    DWORD returned = 0;
    if (::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                   nullptr) != 0) {
        return std::error_code(::WSAGetLastError(), std::system_category());
    }
    return {};
}

}  // namespace velmora
