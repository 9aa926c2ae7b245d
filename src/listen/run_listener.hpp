#pragma once

#include "core/result.hpp"
#include "listen/listen_options.hpp"

namespace velmora {

// Receives the stream named by the configuration and plays it until the time is up, Ctrl-C
// (or SIGTERM) arrives, or something fails. A WAV file is completed in every case.
Result<void> run_listener(const ListenConfig& config);

// The whole program: command line, run, exit status (0, or 1 after an error report).
int listen_main(int argc, char** argv);

}  // namespace velmora
