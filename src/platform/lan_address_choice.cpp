/*
 * Picks the PC's LAN address. choose_lan_address reads the route table and then the adapter list,
 * and falls back to loopback when either cannot be read. choose_lan_address_from_tables collects
 * the interfaces of default routes, then returns the first address of the first listed adapter
 * among them.
 */
#include <algorithm>

#include "platform/lan_address.hpp"

namespace velmora {

boost::asio::ip::address_v4 choose_lan_address_from_tables(const std::vector<RouteEntry>& routes,
                                                           const std::vector<AdapterEntry>& adapters) {
    std::vector<std::uint32_t> default_route_interfaces;
    for (const auto& route : routes) {
        if (route.destination.is_unspecified()) {
            default_route_interfaces.push_back(route.interface_index);
        }
    }
    for (const auto& adapter : adapters) {
        const bool carries_default_route = std::find(default_route_interfaces.begin(), default_route_interfaces.end(),
                                                     adapter.interface_index) != default_route_interfaces.end();
        // An adapter that carries a default route but has no IPv4 address is passed over, so a
        // later adapter can still win.
        if (carries_default_route && !adapter.ipv4_addresses.empty()) {
            return adapter.ipv4_addresses.front();
        }
    }
    return boost::asio::ip::address_v4::loopback();
}

boost::asio::ip::address_v4 choose_lan_address() {
    const auto routes = read_route_table();
    if (!routes) {
        return boost::asio::ip::address_v4::loopback();
    }
    const auto adapters = read_adapters();
    if (!adapters) {
        return boost::asio::ip::address_v4::loopback();
    }
    return choose_lan_address_from_tables(*routes, *adapters);
}

}  // namespace velmora
