#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace velmora {

// One row of the IPv4 route table, as far as the address choice looks at it.
struct RouteEntry {
    boost::asio::ip::address_v4 destination;
    std::uint32_t interface_index = 0;
};

// One network adapter with its IPv4 unicast addresses in the order the system lists them.
struct AdapterEntry {
    std::uint32_t interface_index = 0;
    std::vector<boost::asio::ip::address_v4> ipv4_addresses;
};

// The first IPv4 address, in adapter order, of an adapter that carries a default route
// (destination 0.0.0.0). Route order, metrics and masks play no part in which adapter wins;
// the adapter listing order does. Without such an address: 127.0.0.1.
boost::asio::ip::address_v4 choose_lan_address_from_tables(const std::vector<RouteEntry>& routes,
                                                           const std::vector<AdapterEntry>& adapters);

// The system's IPv4 route table in table order, and its adapters in listed order; nothing when
// the system cannot tell. One implementation per platform.
std::optional<std::vector<RouteEntry>> read_route_table();
std::optional<std::vector<AdapterEntry>> read_adapters();

// The address the phone should use to reach this PC, read from the system's route table and
// adapter list. Never fails: any failure gives 127.0.0.1.
boost::asio::ip::address_v4 choose_lan_address();

}  // namespace velmora
