#pragma once

namespace velmora {

// Process-wide settings the sender needs before it starts anything:
// writes to a peer that went away must fail with an error instead of killing the process,
// and every receiver is a socket, so the soft open-file limit is raised to the hard limit
// (desktops often start programs with a soft limit of 1024).
void prepare_sender_process();

// The same for velmora-listen: a standard output whose reader left (`| head`, a `tee` ended
// before it by Ctrl-C) must end the figures it prints, not the run and its recording.
void prepare_listener_process();

}  // namespace velmora
