#pragma once

#include <memory>

#include "app/start_sender.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/stop_request.hpp"

namespace velmora {

// Service-only mode: announce readiness, then serve on the runtime until the service fails
// or `stop` is requested (by a termination signal). Returns the exit status.
int run_service_mode(Runtime& runtime, Result<StartedSender> started, const std::shared_ptr<StopRequest>& stop);

// Writes the three ready lines to standard output and flushes them.
void print_ready_lines(const StartedSender& started);

}  // namespace velmora
