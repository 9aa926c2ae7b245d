#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The fully qualified name that a hosts file (the text of /etc/hosts, as hosts(5) describes it)
// gives `host_name`: the first name of the first line that lists `host_name` (in any letter
// case) and whose first name is `host_name`'s first label followed by a domain. Empty when no
// line does. A line whose address is not an IPv4 or IPv6 address is no entry, as for the
// resolver.
std::string qualified_name_in_hosts(std::string_view hosts_text, std::string_view host_name);

}  // namespace velmora
