#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "web/http_message.hpp"
#include "web/query_string.hpp"

namespace velmora {

// The 400 answer for a query that a route cannot take; every such answer words its reason
// the same way.
HttpResponse query_refusal(std::string_view reason);

// The `token` field of a route that the pairing token guards, when it comes exactly once;
// else the 400 answer for a missing or repeated one.
std::variant<std::string, HttpResponse> take_token(std::span<const FormField> fields);

// Equal length and bytes. The time taken depends only on the lengths, never on where the
// first difference lies, so the pairing token cannot be guessed byte by byte.
bool tokens_equal(std::string_view presented, std::string_view expected) noexcept;

}  // namespace velmora
