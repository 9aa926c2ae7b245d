#include "platform/host_name.hpp"

#include <array>
#include <memory>

#include <netdb.h>
#include <unistd.h>

namespace velmora {
namespace {

struct AddressInfoDeleter {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// The canonical name the resolver gives for `name`: what `hostname --fqdn` prints. The hosts
// file answers this on a usual desktop, so it does not wait for the network.
std::string canonical_name(const std::string& name) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    const std::unique_ptr<addrinfo, AddressInfoDeleter> owned(found);
    return found->ai_canonname != nullptr ? std::string(found->ai_canonname) : std::string();
}

}  // namespace

LocalHostNames local_host_names() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    LocalHostNames names{.host_name = std::string(name.data()), .qualified_name = {}};
    names.qualified_name = canonical_name(names.host_name);
    return names;
}

}  // namespace velmora
