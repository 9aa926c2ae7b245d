/*
 * Tests parse_proc_net_route on text shaped like the kernel's /proc/net/route, with interface
 * names turned into indices by fake_index. It also asks choose_lan_address for this machine's
 * choice. That choice passes only if it is loopback or one of the IPv4 addresses getifaddrs lists
 * for the machine's interfaces.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "platform/lan_address.hpp"
#include "platform/linux/proc_net_route.hpp"

namespace velmora {
namespace {

using boost::asio::ip::make_address_v4;

// Any other name, lo here, maps to 0.
std::uint32_t fake_index(const std::string& name) {
    if (name == "eth0") {
        return 2;
    }
    if (name == "wg0") {
        return 5;
    }
    return 0;
}

TEST(ProcNetRoute, ReadsInterfacesAndDestinationsInTableOrder) {
    // As the kernel writes it: tabs, trailing blanks, destinations as host-order words
    // (this test machine is little-endian).
    const std::string text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT           \n"
        "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0                                  \n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0                               \n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0                               \n"
        "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0                                   \n";
    const auto routes = parse_proc_net_route(text, fake_index);
    ASSERT_TRUE(routes);
    ASSERT_EQ(routes->size(), 4u);
    const std::vector<std::pair<const char*, std::uint32_t>> expected{
        {"0.0.0.0", 5}, {"0.0.0.0", 2}, {"192.168.1.0", 2}, {"127.0.0.0", 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*routes)[i].destination, make_address_v4(expected[i].first)) << i;
        EXPECT_EQ((*routes)[i].interface_index, expected[i].second) << i;
    }
}

TEST(ProcNetRoute, HeaderOnlyIsAnEmptyTable) {
    // A header with no rows is a valid, empty table.
    const auto routes = parse_proc_net_route("Iface\tDestination\tGateway\n", fake_index);
    ASSERT_TRUE(routes);
    EXPECT_TRUE(routes->empty());
}

TEST(ProcNetRoute, MalformedTextIsRefused) {
    // Refused: no header at all, a row with no destination, a destination with non-hex digits, and
    // one of nine digits instead of eight.
    for (const char* text : {"", "Iface\tDestination\neth0\n", "Iface\tDestination\neth0\t0000zz00\t0\n",
                             "Iface\tDestination\neth0\t000000000\t0\n"}) {
        EXPECT_FALSE(parse_proc_net_route(text, fake_index)) << text;
    }
}

std::vector<boost::asio::ip::address_v4> local_ipv4_addresses() {
    std::vector<boost::asio::ip::address_v4> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    // Frees the list on every return below.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address, or not IPv4, are skipped.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            in_addr raw{};
            // memcpy copies the address out without reading it through the cast pointer. ntohl
            // turns the network-order word into the host-order integer that address_v4's
            // constructor takes.
            std::memcpy(&raw, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, sizeof raw);
            addresses.emplace_back(ntohl(raw.s_addr));
        }
    }
    return addresses;
}

TEST(LanAddressSystem, IsOneOfThisMachinesAddressesOrLoopback) {
    const auto chosen = choose_lan_address();
    // Loopback is the offline fallback and passes without looking at interfaces.
    if (chosen == boost::asio::ip::address_v4::loopback()) {
        return;
    }
    const auto local = local_ipv4_addresses();
    EXPECT_NE(std::find(local.begin(), local.end(), chosen), local.end()) << chosen.to_string();
}

}  // namespace
}  // namespace velmora
