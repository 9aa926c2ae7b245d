#include "app/version.hpp"

namespace velmora {

// The build passes the version in, so the project file stays its only source.
std::string_view program_version() { return VELMORA_VERSION; }

}  // namespace velmora
