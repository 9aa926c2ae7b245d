#pragma once

#include <string>

namespace velmora {

// This computer's own host name as the system reports it (possibly with a domain), or an
// empty text when the system cannot tell.
std::string local_host_name();

}  // namespace velmora
