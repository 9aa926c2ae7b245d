#pragma once

namespace velmora {

// The program's main sequence: parse, create the runtime, start, then run the chosen mode.
// Returns the exit status.
int run_sender(int argc, char** argv);

}  // namespace velmora
