#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

using FormField = std::pair<std::string, std::string>;

// The name/value pairs of a URL-encoded form (a query string without its "?"), in order.
// Pieces are separated by "&"; empty pieces are skipped; a piece without "=" has an empty
// value. Names and values are decoded with `decode_form_component`.
std::vector<FormField> parse_form_urlencoded(std::string_view query);

// Decodes "+" as a space and "%XX" (either hex case) as the byte XX. A "%" that is not
// followed by two hex digits stays as it is, as browsers do for such forms.
std::string decode_form_component(std::string_view text);

// The path and the query of a request target. The query is what follows the first "?"
// (empty when there is none). An absolute-form target ("http://host/path?q") gives its path.
struct TargetParts {
    std::string_view path;
    std::string_view query;
};
TargetParts split_target(std::string_view target);

}  // namespace velmora
