#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/asio_awaitable.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/cli.hpp"
#include "audio/audio_stats.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace velmora {

class Router;

// What a successful start hands to the run modes.
struct StartedSender {
    boost::asio::ip::tcp::acceptor acceptor;
    std::shared_ptr<const Router> router;
    std::string payload;
    std::optional<std::filesystem::path> status_file;
    std::shared_ptr<AudioStats> stats;
    std::uint16_t port = 0;  // the port actually bound (differs from the configured one for 0)
    boost::asio::ip::address_v4 lan_address;
};

// The fixed start-up order: pairing, statistics, source, hub, shared state, router, bind.
boost::asio::awaitable<Result<StartedSender>> start_sender(SenderConfig config, Runtime& runtime);

// "PC Velmora Sender is ready", the local service address and the pairing URL, each ended
// by a line feed.
std::string ready_lines(const StartedSender& started);

}  // namespace velmora
