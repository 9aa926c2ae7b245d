#pragma once

namespace velmora {

// What the process needs before the window toolkit starts; called once, before its start.
void prepare_window_system();

}  // namespace velmora
