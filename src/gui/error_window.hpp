#pragma once

#include <string>

#include "core/result.hpp"

namespace velmora {

// Shows a start failure with a "Close" button on the calling (main) thread until the user
// closes it. Fails with "failed to show PC Velmora Sender error window: " and the toolkit's text.
Result<void> show_error_window(const std::string& message);

}  // namespace velmora
