#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "audio/audio_stats.hpp"
#include "core/result.hpp"
#include "core/stop_request.hpp"

namespace velmora {

// What the main window shows: fixed pairing details plus the live records it reads each frame.
struct WindowData {
    std::string payload;  // the pairing URL, shown as QR code and as text
    std::optional<std::filesystem::path> status_file;
    std::shared_ptr<AudioStats> stats;
    std::uint16_t port = 0;
    boost::asio::ip::address_v4 address;
    // The text of a web service that stopped with an error, read every frame; none while it runs.
    std::function<std::optional<std::string>()> server_error;
    std::shared_ptr<const StopRequest> stop;  // a request closes the window as the user would
};

// Opens the main window and runs its loop on the calling thread (the main thread) until the
// user closes it (or `stop` is requested). Fails with "failed to run PC Velmora Sender window: " and the toolkit's
// text.
Result<void> run_window(const WindowData& data);

}  // namespace velmora
