#include "web/request_origin.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "platform/host_name.hpp"

namespace velmora {
namespace {

namespace http = boost::beast::http;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string without_final_dot(std::string name) {
    if (!name.empty() && name.back() == '.') {
        name.pop_back();  // the absolute form of the same name
    }
    return name;
}

// Four decimal parts of at most 255 each. Written out rather than left to the system's
// parser, which on some systems also takes short forms such as "10.1" or "0x7f.1".
bool is_dotted_quad(std::string_view host) {
    int parts = 0;
    while (true) {
        const std::size_t end = std::min(host.find('.'), host.size());
        const std::string_view part = host.substr(0, end);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255) {
            return false;
        }
        ++parts;
        if (end == host.size()) {
            return parts == 4;
        }
        host.remove_prefix(end + 1);
    }
}

bool is_ip_literal(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(std::string(host.substr(1, host.size() - 2)), ec);
        return !ec && address.is_v6();
    }
    return is_dotted_quad(host);
}

// "host:port" in lower case, with the scheme's default port when none is written.
std::string normal_authority(std::string_view authority, std::string_view default_port) {
    const std::string_view host = host_without_port(authority);
    std::string_view port = authority.substr(host.size());
    if (!port.empty() && port.front() == ':') {
        port.remove_prefix(1);
    }
    return lower(host) + ":" + std::string(port.empty() ? default_port : port);
}

// Whether a page of `origin` is this very service as the request addresses it.
bool same_origin_as_host(std::string_view origin, std::string_view authority, std::string_view host) {
    const std::string_view default_port = origin.rfind("https:", 0) == 0 ? "443" : "80";
    return normal_authority(authority, default_port) == normal_authority(host, "80");
}

HttpResponse refusal(HttpStatus status, std::string text) {
    return make_response(status, TEXT_PLAIN_UTF8, std::move(text));
}

}  // namespace

LocalNames::LocalNames(std::string_view host_name, std::string_view qualified_name) {
    const std::string name = without_final_dot(lower(host_name));
    const std::string label = name.substr(0, name.find('.'));
    if (label.empty()) {
        return;
    }
    own_names_ = {label, label + ".local"};
    for (std::string full : {name, without_final_dot(lower(qualified_name))}) {
        if (full.find('.') != std::string::npos &&
            std::find(own_names_.begin(), own_names_.end(), full) == own_names_.end()) {
            own_names_.push_back(std::move(full));
        }
    }
}

LocalNames local_names() {
    const LocalHostNames names = local_host_names();
    return LocalNames(names.host_name, names.qualified_name);
}

bool LocalNames::accepts(std::string_view host) const {
    const std::string name = without_final_dot(lower(host_without_port(host)));
    if (name.empty()) {
        return false;
    }
    if (name == "localhost" || is_ip_literal(name)) {
        return true;
    }
    return std::find(own_names_.begin(), own_names_.end(), name) != own_names_.end();
}

std::string_view host_without_port(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(0, close + 1);
    }
    const auto colon = host.find(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

std::optional<std::string_view> origin_authority(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return std::nullopt;
    }
    std::string_view rest = origin.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.empty()) {
        return std::nullopt;
    }
    return rest;
}

std::optional<HttpResponse> check_request_origin(const HttpRequest& request, const LocalNames& names, bool guarded) {
    // Two Host headers could each be read by a different party (RFC 9112 answers them with 400).
    if (request.count(http::field::host) > 1) {
        return refusal(HttpStatus::bad_request, "more than one Host header\n");
    }
    // A target in absolute form names the host that counts; the Host header is then ignored
    // (RFC 9112), so the rule applies to the target's authority.
    const auto target = std_view(request.target());
    const bool absolute_form = !target.starts_with('/') && target.find("://") != std::string_view::npos;
    const auto host =
        absolute_form ? origin_authority(target).value_or(std::string_view{}) : std_view(request[http::field::host]);
    // HTTP/1.0 may leave the Host out; a browser never does, so the rule has nothing to check.
    const bool host_absent =
        !absolute_form && request.find(http::field::host) == request.end() && request.version() < 11;
    if (!host_absent && !names.accepts(host)) {
        return refusal(HttpStatus::misdirected_request,
                       "Host \"" + std::string(host) + "\" is not a name of this computer\n");
    }
    if (!guarded) {
        return std::nullopt;
    }
    const auto origin_field = request.find(http::field::origin);
    if (origin_field == request.end()) {
        return std::nullopt;  // not sent by a browser page
    }
    if (request.count(http::field::origin) > 1) {
        return refusal(HttpStatus::forbidden, "more than one Origin header\n");
    }
    const auto origin = std_view(origin_field->value());
    // A native client may send "null" when it opens the stream, which the token guards. A form
    // post with it comes from a sandboxed frame or a redirect, which any site can set up.
    if (origin == "null" && request.method() != http::verb::post) {
        return std::nullopt;
    }
    const auto authority = origin_authority(origin);
    const bool foreign = !authority || !names.accepts(*authority) ||
                         (request.method() == http::verb::post && !same_origin_as_host(origin, *authority, host));
    if (foreign) {
        return refusal(HttpStatus::forbidden, "Origin \"" + std::string(origin) + "\" may not use this service\n");
    }
    return std::nullopt;
}

}  // namespace velmora
