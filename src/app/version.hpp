#pragma once

#include <string_view>

namespace velmora {

// The project's version as the build system states it, e.g. "0.1.0".
std::string_view program_version();

}  // namespace velmora
