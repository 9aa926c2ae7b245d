/*
 * Reads the IPv4 route table and the IPv4 addresses of each network adapter from the IP Helper API
 * into plain route and adapter entries. Both readers follow one pattern: start from a guessed
 * buffer size, then retry at the size the call reports for as long as it asks for more. Any other
 * failure yields no result at all, not a partial list.
 */
#include "platform/lan_address.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

namespace velmora {

namespace {

// IP Helper tables hold pointers and 64-bit fields; a byte vector would not be aligned for them.
class AlignedBuffer {
public:
    explicit AlignedBuffer(ULONG size) { resize(size); }

    void resize(ULONG size) {
        // Rounds up to whole 64-bit words and zeroes them; for example, 60 bytes become 8 words
        // (64 bytes), so the storage always covers `size`.
        words_.assign((static_cast<std::size_t>(size) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
        size_ = size;
    }
    // Reports the requested byte count rather than the rounded-up storage, so the size handed to
    // the API never exceeds the real buffer.
    ULONG size() const { return size_; }
    template <class T>
    T* as() {
        return reinterpret_cast<T*>(words_.data());
    }

private:
    std::vector<std::uint64_t> words_;
    ULONG size_ = 0;
};

}  // namespace

std::optional<std::vector<RouteEntry>> read_route_table() {
    AlignedBuffer buffer(60);
    ULONG size = buffer.size();
    DWORD result = ::GetIpForwardTable(buffer.as<MIB_IPFORWARDTABLE>(), &size, FALSE);
    // The table can grow between calls, so the retry repeats until the reported size is large
    // enough.
    while (result == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(size);
        result = ::GetIpForwardTable(buffer.as<MIB_IPFORWARDTABLE>(), &size, FALSE);
    }
    if (result != NO_ERROR) {
        return std::nullopt;
    }
    const auto* table = buffer.as<MIB_IPFORWARDTABLE>();
    std::vector<RouteEntry> routes;
    routes.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        // The table holds destinations in network byte order, and ntohl turns each into the
        // host-order number that address_v4 takes.
        routes.push_back(RouteEntry{boost::asio::ip::address_v4(::ntohl(row.dwForwardDest)),
                                    static_cast<std::uint32_t>(row.dwForwardIfIndex)});
    }
    return routes;
}

std::optional<std::vector<AdapterEntry>> read_adapters() {
    AlignedBuffer buffer(15000);
    ULONG size = buffer.size();
    ULONG result = ::GetAdaptersAddresses(AF_INET, 0, nullptr, buffer.as<IP_ADAPTER_ADDRESSES>(), &size);
    // Same retry as for the route table, with this call's own overflow code.
    while (result == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_INET, 0, nullptr, buffer.as<IP_ADAPTER_ADDRESSES>(), &size);
    }
    if (result != NO_ERROR) {
        return std::nullopt;
    }
    std::vector<AdapterEntry> adapters;
    // The adapters form a linked list whose nodes live inside the buffer, so the buffer must stay
    // alive for the whole walk.
    for (const auto* adapter = buffer.as<IP_ADAPTER_ADDRESSES>(); adapter != nullptr; adapter = adapter->Next) {
        AdapterEntry entry{static_cast<std::uint32_t>(adapter->IfIndex), {}};
        for (const auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const auto* address = unicast->Address.lpSockaddr;
            // Entries with no address or with another family are skipped, so an adapter may be
            // reported with an empty address list.
            if (address == nullptr || address->sa_family != AF_INET) {
                continue;
            }
            in_addr raw{};
            std::memcpy(&raw, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, sizeof raw);
            entry.ipv4_addresses.emplace_back(::ntohl(raw.s_addr));
        }
        adapters.push_back(std::move(entry));
    }
    return adapters;
}

}  // namespace velmora
