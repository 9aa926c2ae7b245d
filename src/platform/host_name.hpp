#pragma once

#include <string>

namespace velmora {

// The names this computer goes by, as the system reports them; each is empty when the system
// cannot tell.
struct LocalHostNames {
    std::string host_name;       // the computer's name (on some systems already with a domain)
    std::string qualified_name;  // its fully qualified domain name
};

LocalHostNames local_host_names();

}  // namespace velmora
