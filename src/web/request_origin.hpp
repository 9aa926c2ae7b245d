#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_message.hpp"

namespace velmora {

// The names under which a browser may reach this service: an IP literal, "localhost", this
// computer's name alone or with ".local", and its fully qualified domain name as the system
// reports it (each in any letter case, with or without the final dot). Anything else is a name
// someone else controls: a page using DNS rebinding would arrive under such a name, and one
// that merely begins with this computer's name ("pc.attacker.example") is no exception.
class LocalNames {
public:
    // `host_name` as the system gives it (a domain after the first label is taken as its fully
    // qualified form); `qualified_name` the fully qualified name the system reports, if any.
    explicit LocalNames(std::string_view host_name, std::string_view qualified_name = {});

    // `host` is a Host header's value or an origin's host, with or without a port.
    bool accepts(std::string_view host) const;

private:
    std::vector<std::string> own_names_;  // lower case, without a final dot
};

// This computer's names as the system reports them.
LocalNames local_names();

// The host part of a Host header or of an authority: "[::1]:80" gives "[::1]", "a:80" gives "a".
std::string_view host_without_port(std::string_view host);

// The authority of an Origin header ("http://a:80" gives "a:80"), or nothing when it is not a
// URL with one.
std::optional<std::string_view> origin_authority(std::string_view origin);

// The refusal for a request that may not reach the routes: 421 when its Host names another
// computer; for a request that changes something or opens the stream (`guarded`), 403 when a
// page of another site sent it (its Origin names another computer or, for a form post, another
// host than the request's or none at all: "null"). Nothing when the request may go on.
std::optional<HttpResponse> check_request_origin(const HttpRequest& request, const LocalNames& names, bool guarded);

}  // namespace velmora
