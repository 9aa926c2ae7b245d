#pragma once

#include <optional>
#include <string>

namespace velmora {

// The name the system's audio server gives itself (PulseAudio's server information:
// "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)" from PipeWire's pulse server), asked of the
// server that PULSE_SERVER or the session names. Nothing when no server answers within a second,
// and always nothing on Windows, which has no such server.
std::optional<std::string> audio_server_name();

}  // namespace velmora
