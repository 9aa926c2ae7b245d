#include "platform/audio_server.hpp"

namespace velmora {

// Windows' audio engine has no server to name; the capture paths keep their one fragment size.
std::optional<std::string> audio_server_name() { return std::nullopt; }

}  // namespace velmora
