/*
 * Feeds choose_lan_address_from_tables hand-built route and adapter tables and checks the address
 * it picks. The cases fix the rule. A route is a default route only when its destination is
 * 0.0.0.0. Adapters are tried in their listed order, and the first whose interface has such a
 * route and which has an IPv4 address gives its first address. With no such adapter, empty tables
 * included, the answer is the loopback address 127.0.0.1.
 */
#include <gtest/gtest.h>

#include "platform/lan_address.hpp"

namespace velmora {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;

RouteEntry route(const char* destination, std::uint32_t interface_index) {
    return RouteEntry{make_address_v4(destination), interface_index};
}

// The addresses keep the order given, which matters because only the first is chosen.
AdapterEntry adapter(std::uint32_t interface_index, std::initializer_list<const char*> addresses) {
    AdapterEntry entry{interface_index, {}};
    for (const auto* address : addresses) {
        entry.ipv4_addresses.push_back(make_address_v4(address));
    }
    return entry;
}

struct ChoiceCase {
    const char* name;
    std::vector<RouteEntry> routes;
    std::vector<AdapterEntry> adapters;
    const char* expected;
};

TEST(LanAddressChoice, PicksTheFirstAddressOfTheFirstListedAdapterWithADefaultRoute) {
    const ChoiceCase cases[] = {
        {"home network",
         {route("192.168.1.0", 7), route("0.0.0.0", 7), route("127.0.0.0", 1)},
         {adapter(1, {"127.0.0.1"}), adapter(7, {"192.168.1.23"})},
         "192.168.1.23"},
        {"only default route through a VPN adapter",
         {route("192.168.1.0", 7), route("0.0.0.0", 12), route("10.8.0.0", 12)},
         {adapter(7, {"192.168.1.23"}), adapter(12, {"10.8.0.6"})},
         "10.8.0.6"},
        {"several default routes: the adapter listed first wins, not the route listed first",
         {route("0.0.0.0", 9), route("0.0.0.0", 4)},
         {adapter(2, {"172.20.0.1"}), adapter(4, {"192.168.0.10"}), adapter(9, {"10.0.0.7"})},
         "192.168.0.10"},
        {"no default route (offline)",
         {route("192.168.1.0", 7), route("127.0.0.0", 1)},
         {adapter(1, {"127.0.0.1"}), adapter(7, {"192.168.1.23"})},
         "127.0.0.1"},
        {"empty tables", {}, {}, "127.0.0.1"},
        {"adapter with several addresses gives its first",
         {route("0.0.0.0", 3)},
         {adapter(3, {"192.168.5.40", "192.168.5.41", "10.1.1.1"})},
         "192.168.5.40"},
        {"default route to an interface without an adapter is passed over",
         {route("0.0.0.0", 99), route("0.0.0.0", 5)},
         {adapter(5, {"10.20.30.40"})},
         "10.20.30.40"},
        {"default route only to an interface without an adapter",
         {route("0.0.0.0", 99)},
         {adapter(5, {"10.20.30.40"})},
         "127.0.0.1"},
        {"default-route adapter without IPv4 addresses is passed over",
         {route("0.0.0.0", 2), route("0.0.0.0", 6)},
         {adapter(2, {}), adapter(6, {"192.168.8.2"})},
         "192.168.8.2"},
        {"a route to 0.0.0.0 counts whatever its mask; other destinations never do",
         {route("0.0.0.1", 3), route("128.0.0.0", 3), route("0.0.0.0", 4)},
         {adapter(3, {"10.9.9.9"}), adapter(4, {"192.168.77.1"})},
         "192.168.77.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_lan_address_from_tables(c.routes, c.adapters), make_address_v4(c.expected)) << c.name;
    }
}

}  // namespace
}  // namespace velmora
