// The windows of a build without the desktop toolkit (VELMORA_BUILD_GUI=OFF): window mode
// reports that no window can be shown, as on a machine without a display, and --no-gui runs
// the service as usual.

#include "gui/error_window.hpp"
#include "gui/main_window.hpp"

namespace velmora {
namespace {

constexpr const char* NO_TOOLKIT =
    "this build has no desktop window (built without the window toolkit); run with --no-gui";

}  // namespace

Result<void> run_window(const WindowData& /*data*/) {
    return Error(std::string("failed to run PC Velmora Sender window: ") + NO_TOOLKIT);
}

Result<void> show_error_window(const std::string& /*message*/, const StopRequest* /*stop*/) {
    return Error(std::string("failed to show PC Velmora Sender error window: ") + NO_TOOLKIT);
}

}  // namespace velmora
