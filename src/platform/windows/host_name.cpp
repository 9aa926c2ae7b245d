#include "platform/host_name.hpp"

#include <windows.h>

#include <array>

namespace velmora {

std::string local_host_name() {
    // The DNS form: what a browser on the LAN would use to reach this computer by name.
    std::array<char, 256> name{};
    DWORD size = static_cast<DWORD>(name.size());
    if (!::GetComputerNameExA(ComputerNameDnsHostname, name.data(), &size)) {
        return {};
    }
    return std::string(name.data(), size);
}

}  // namespace velmora
