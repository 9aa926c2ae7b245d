#include "platform/host_name.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/linux/hosts_file.hpp"

namespace velmora {
namespace {

// The fully qualified name comes from the hosts file only: the resolver would ask the
// network's DNS for a name the file does not list, which could hold up the start and would let
// an answer from the network choose a name the service trusts. Neither the NIS domain
// (getdomainname) nor the search domains of resolv.conf, often set by the network's DHCP, are
// this computer's DNS domain.
std::string qualified_name_from_hosts_file(const std::string& host_name) {
    std::ifstream file("/etc/hosts", std::ios::binary);
    if (!file) {
        return {};
    }
    std::ostringstream text;
    text << file.rdbuf();
    return qualified_name_in_hosts(text.str(), host_name);
}

}  // namespace

LocalHostNames local_host_names() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    LocalHostNames names{.host_name = std::string(name.data()), .qualified_name = {}};
    names.qualified_name = qualified_name_from_hosts_file(names.host_name);
    return names;
}

}  // namespace velmora
