#pragma once

#include <string>

namespace velmora {

// The names this computer goes by, as its own configuration gives them; each is empty when it
// does not tell. Neither is ever looked up on the network: the service trusts them, so no
// answer from the network may choose them, and starting never waits on a name server.
struct LocalHostNames {
    std::string host_name;  // the computer's name (on some systems already with a domain)
    // Its fully qualified domain name: on Linux the host name with a domain as a hosts file
    // line that lists the host name begins, on Windows the host name with the primary DNS suffix
    // it is set up with.
    std::string qualified_name;
};

LocalHostNames local_host_names();

}  // namespace velmora
