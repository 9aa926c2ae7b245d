#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/pcm_format.hpp"

namespace velmora::bench {

// FORMAT_MESSAGE (the wire format's header) is compared byte for byte by the load generator.

// base64(SHA-1(key + RFC 6455 GUID)).
std::string websocket_accept_for(std::string_view client_key);

// 16 bytes from the receiver index, base64 encoded: unique per receiver, no entropy needed.
std::string make_client_key(std::uint64_t receiver_index);

std::string make_upgrade_request(std::string_view host, std::uint16_t port, std::string_view token,
                                 std::string_view client_key);

// Position just past the blank line that ends an HTTP head, if the head is complete.
std::optional<std::size_t> end_of_http_head(std::string_view data);

// Case-insensitive header lookup in a complete HTTP head; value without surrounding blanks.
std::optional<std::string_view> find_header(std::string_view head, std::string_view name);

// Empty when the head is a valid 101 answer for the key; otherwise what was wrong.
std::string check_upgrade_response(std::string_view head, std::string_view client_key);

std::string make_upgrade_response(std::string_view client_key);

// Value of one query parameter of the request line's target ("GET /ws?token=x HTTP/1.1").
std::optional<std::string_view> query_parameter(std::string_view request_line, std::string_view name);

}  // namespace velmora::bench
