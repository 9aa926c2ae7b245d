#pragma once

namespace velmora {

// Process-wide settings the sender needs before it starts anything:
// writes to a peer that went away must fail with an error instead of killing the process,
// and every receiver is a socket, so the soft open-file limit is raised to the hard limit
// (desktops often start programs with a soft limit of 1024).
void prepare_sender_process();

}  // namespace velmora
