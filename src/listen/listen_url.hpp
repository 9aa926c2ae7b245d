#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora {

// Where a listener finds a sender's stream and the token it must show.
struct StreamAddress {
    std::string host;
    std::uint16_t port = 0;
    std::string token;
};

// Reads the pairing URL ("velmora://connect?host=…&port=…&token=…", as the QR code carries
// it) or the address of the sender's page with the token in its query
// ("http://host:port/?token=…"). A pairing URL that announces a stream format other than
// the one this build plays is refused here already.
Result<StreamAddress> parse_listen_url(std::string_view url);

// `text` as it may be shown: whatever follows "token=" in it, up to the next "&" or "#", is
// replaced by "…", for the token is the one secret of a sender's address.
std::string without_token(std::string_view text);

// "host:port" as it names the sender in messages and in the Host field ("[::1]:port").
std::string endpoint_text(const StreamAddress& address);

// `text` as one query value: everything but the unreserved characters escaped.
std::string percent_encode(std::string_view text);

}  // namespace velmora
