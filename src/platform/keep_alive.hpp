#pragma once

#include <chrono>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>

namespace velmora {

// How a receiver notices a sender that has gone (switched off, out of the network) on a
// connection where nothing may flow for a long time: the sender sends nothing while the PC
// plays nothing, and the receiver never sends. The system probes the idle connection and
// fails its next read once the probes go unanswered.
struct KeepAlive {
    std::chrono::seconds idle{5};      // quiet time before the first probe
    std::chrono::seconds interval{2};  // between unanswered probes
    int probes = 3;                    // unanswered probes before the connection counts as gone
};

// Turns the system's keep-alive probes on for a connected socket.
std::error_code enable_keep_alive(boost::asio::ip::tcp::socket& socket, const KeepAlive& settings = {});

}  // namespace velmora
