#include "platform/linux/hosts_file.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace velmora {
namespace {

// Blanks between fields; a carriage return too, so that a file saved with CR LF line ends
// does not glue one onto the last name of each line.
constexpr std::string_view BLANKS = " \t\r\v\f";

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view first_label(std::string_view name) { return name.substr(0, name.find('.')); }

// The fields of one line, without its comment.
std::vector<std::string_view> fields_of(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t start = line.find_first_not_of(BLANKS);
        if (start == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find_first_of(BLANKS), line.size());
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

// An IPv4 or IPv6 address; an IPv6 one may name its zone ("fe80::1%eth0"), which is left out
// so that telling an address from a name never asks the system about its interfaces.
bool is_address(std::string_view field) {
    if (field.find(':') != std::string_view::npos) {
        field = field.substr(0, field.find('%'));
    }
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(field), ec);
    return !ec;
}

// `name` is `host_name` with a domain after its first label ("pc.example" for "pc" or for
// "pc.example"). Another name would be that of some other computer, or the loopback's own
// ("localhost.localdomain", which some systems list first on the line with the host name).
bool qualifies(std::string_view name, std::string_view host_name) {
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    const std::size_t dot = name.find('.');
    return dot != std::string_view::npos && dot + 1 < name.size() &&
           same_name(name.substr(0, dot), first_label(host_name));
}

}  // namespace

std::string qualified_name_in_hosts(std::string_view hosts_text, std::string_view host_name) {
    if (first_label(host_name).empty()) {
        return {};
    }
    while (!hosts_text.empty()) {
        const std::size_t end = std::min(hosts_text.find('\n'), hosts_text.size());
        const std::vector<std::string_view> fields = fields_of(hosts_text.substr(0, end));
        hosts_text.remove_prefix(std::min(end + 1, hosts_text.size()));
        if (fields.size() < 2 || !is_address(fields.front())) {
            continue;
        }
        const bool lists_host = std::any_of(fields.begin() + 1, fields.end(),
                                            [&](std::string_view name) { return same_name(name, host_name); });
        if (lists_host && qualifies(fields[1], host_name)) {
            return std::string(fields[1]);
        }
    }
    return {};
}

}  // namespace velmora
