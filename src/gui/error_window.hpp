#pragma once

#include <string>

#include "core/result.hpp"
#include "core/stop_request.hpp"

namespace velmora {

// Shows a start failure with a "Close" button on the calling (main) thread until the user
// closes it, or until `stop` (when given) is requested, noticed within half a second. Fails
// with "failed to show PC Velmora Sender error window: " and the toolkit's text.
Result<void> show_error_window(const std::string& message, const StopRequest* stop = nullptr);

}  // namespace velmora
