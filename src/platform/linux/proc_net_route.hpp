#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lan_address.hpp"

namespace velmora {

// The rows of /proc/net/route (a header line, then one whitespace-separated row per route with
// the interface name and the destination as 8 hex digits of the address in network byte order
// read as a host word), in table order. `index_of` maps an interface name to its index.
// Nothing when the text is malformed.
std::optional<std::vector<RouteEntry>> parse_proc_net_route(
    std::string_view text, const std::function<std::uint32_t(const std::string&)>& index_of);

}  // namespace velmora
