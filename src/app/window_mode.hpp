#pragma once

#include <memory>

#include "app/cli.hpp"
#include "app/start_sender.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/stop_request.hpp"

namespace velmora {

// Window mode: a start failure is shown in the error window once the runtime (and with it a
// capture process) is shut down; otherwise the service runs in the background while the main
// window runs on this (the main) thread. A request on `stop` (a termination signal) closes
// either window as the user would. Returns the exit status.
int run_window_mode(Runtime& runtime, Result<StartedSender> started, const SenderConfig& config,
                    const std::shared_ptr<const StopRequest>& stop);

// The Korean start-failure message for an error line (its message and causes joined by ": ").
std::string start_failure_message(const std::string& error_line, std::uint16_t configured_port);

}  // namespace velmora
