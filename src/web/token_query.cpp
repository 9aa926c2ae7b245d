/*
 * Query helpers shared by the routes that the pairing token guards: one wording for every 400, the
 * single `token` field, and a byte comparison.
 */
#include "web/token_query.hpp"

namespace velmora {

HttpResponse query_refusal(std::string_view reason) {
    return make_response(HttpStatus::bad_request, TEXT_PLAIN_UTF8,
                         "Failed to deserialize query string: " + std::string(reason));
}

std::variant<std::string, HttpResponse> take_token(std::span<const FormField> fields) {
    // Points into `fields`; the string is copied only on return.
    const std::string* token = nullptr;
    for (const auto& [name, value] : fields) {
        if (name != "token") {
            continue;
        }
        // A second `token` is refused even when it repeats the first value.
        if (token != nullptr) {
            return query_refusal("duplicate field `token`");
        }
        token = &value;
    }
    if (token == nullptr) {
        return query_refusal("missing field `token`");
    }
    return *token;
}

bool tokens_equal(std::string_view presented, std::string_view expected) noexcept {
    if (presented.size() != expected.size()) {
        return false;
    }
    unsigned char difference = 0;
    // There is no early exit: every byte pair is XORed into `difference`, which stays 0 only if
    // all pairs match.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
    }
    return difference == 0;
}

}  // namespace velmora
