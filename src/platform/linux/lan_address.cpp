/*
 * Reads the IPv4 routing table from /proc/net/route and the IPv4 addresses of each interface from
 * getifaddrs, and returns both keyed by interface index so that a route's interface can be matched
 * to an adapter's addresses. read_route_table loads the whole file and hands its text to
 * parse_proc_net_route, using interface_index to turn names into indexes; read_adapters groups the
 * addresses by index.
 */
#include "platform/lan_address.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/linux/proc_net_route.hpp"

namespace velmora {

namespace {

// Returns 0 when no interface has that name, as if_nametoindex does; a parsed route then carries
// index 0.
std::uint32_t interface_index(const std::string& name) {
    // getifaddrs names secondary addresses by their label ("eth0:1"); the device is before the colon.
    const auto device = name.substr(0, name.find(':'));
    return ::if_nametoindex(device.c_str());
}

}  // namespace

std::optional<std::vector<RouteEntry>> read_route_table() {
    std::ifstream file("/proc/net/route");
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return parse_proc_net_route(text.str(), interface_index);
}

std::optional<std::vector<AdapterEntry>> read_adapters() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    // Frees the list on every way out of the function, including an exception thrown while the
    // vector grows.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);

    // getifaddrs gives one entry per address; an adapter is all entries of one interface,
    // placed where its first entry was listed.
    std::vector<AdapterEntry> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) {
            continue;
        }
        const auto index = interface_index(entry->ifa_name);
        if (index == 0) {
            continue;  // the interface went away while we were looking
        }
        in_addr raw{};
        // The address is copied out rather than read through the cast pointer; it comes in network
        // byte order, and ntohl turns it into the host word that address_v4 takes.
        std::memcpy(&raw, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, sizeof raw);
        const boost::asio::ip::address_v4 address(ntohl(raw.s_addr));
        auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const AdapterEntry& known) { return known.interface_index == index; });
        if (adapter == adapters.end()) {
            adapters.push_back(AdapterEntry{index, {}});
            adapter = std::prev(adapters.end());
        }
        adapter->ipv4_addresses.push_back(address);
    }
    return adapters;
}

std::optional<std::vector<RouteEntry>> parse_proc_net_route(
    std::string_view text, const std::function<std::uint32_t(const std::string&)>& index_of) {
    std::vector<RouteEntry> routes;
    std::istringstream lines{std::string(text)};
    std::string line;
    // The first line is the header and is skipped; text without even one line counts as malformed.
    if (!std::getline(lines, line)) {
        return std::nullopt;
    }
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string destination_hex;
        if (!(fields >> name)) {
            continue;  // blank line
        }
        if (!(fields >> destination_hex) || destination_hex.size() != 8) {
            return std::nullopt;
        }
        std::uint32_t stored = 0;
        const auto* end = destination_hex.data() + destination_hex.size();
        // The hex is the address bytes in network order read as a host word. For example, on a
        // little-endian host "0100A8C0" parses to 0x0100A8C0, and ntohl makes that 192.168.0.1.
        const auto [stop, failure] = std::from_chars(destination_hex.data(), end, stored, 16);
        if (failure != std::errc{} || stop != end) {
            return std::nullopt;
        }
        routes.push_back(RouteEntry{boost::asio::ip::address_v4(ntohl(stored)), index_of(name)});
    }
    return routes;
}

}  // namespace velmora
