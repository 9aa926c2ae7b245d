/*
 * On Linux the window toolkit needs no preparation, so this does nothing.
 */
#include "platform/window_system_setup.hpp"

namespace velmora {

void prepare_window_system() {}

}  // namespace velmora
