#include "platform/host_name.hpp"

#include <array>

#include <windows.h>

#include "core/windows/wide_text.hpp"

namespace velmora {
namespace {

// The name in its DNS form, which is what a browser on the LAN would use; the wide form, as
// the name may hold characters of any language.
std::string computer_name(COMPUTER_NAME_FORMAT format) {
    std::array<wchar_t, 256> name{};
    DWORD size = static_cast<DWORD>(name.size());
    if (!::GetComputerNameExW(format, name.data(), &size)) {
        return {};
    }
    return utf8_from_wide(std::wstring_view(name.data(), size));
}

}  // namespace

LocalHostNames local_host_names() {
    return LocalHostNames{.host_name = computer_name(ComputerNameDnsHostname),
                          .qualified_name = computer_name(ComputerNameDnsFullyQualified)};
}

}  // namespace velmora
