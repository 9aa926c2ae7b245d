/*
 * Splits request targets and decodes form-encoded query strings. split_target separates the path
 * from the query, also for absolute-form targets. parse_form_urlencoded cuts the query at '&' and
 * '=', and decode_form_component turns '+' into a space and %XX into one byte. Repeated names stay
 * separate fields, kept in their order.
 */
#include "web/query_string.hpp"

#include <optional>

namespace velmora {
namespace {

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

}  // namespace

std::string decode_form_component(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
            continue;
        }
        // Both hex digits must be inside the text: a "%4" at the end or a "%zz" is copied as it
        // stands.
        if (c == '%' && i + 2 < text.size()) {
            const auto high = hex_value(text[i + 1]);
            const auto low = hex_value(text[i + 2]);
            if (high && low) {
                // Example: "%41" gives 4*16+1 = 65.
                decoded += static_cast<char>(*high * 16 + *low);
                i += 2;
                continue;
            }
        }
        decoded += c;
    }
    return decoded;
}

std::vector<FormField> parse_form_urlencoded(std::string_view query) {
    std::vector<FormField> fields;
    while (!query.empty()) {
        const auto end = query.find('&');
        const auto piece = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        // Empty pieces, such as the one from "a&&b" or from a trailing '&', add no field.
        if (piece.empty()) {
            continue;
        }
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) {
            // A name without '=' gets an empty value: "token" gives ("token", "").
            fields.emplace_back(decode_form_component(piece), std::string{});
        } else {
            fields.emplace_back(decode_form_component(piece.substr(0, equals)),
                                decode_form_component(piece.substr(equals + 1)));
        }
    }
    return fields;
}

TargetParts split_target(std::string_view target) {
    if (!target.starts_with('/')) {
        // Absolute form: skip "scheme://authority".
        const auto scheme_end = target.find("://");
        if (scheme_end != std::string_view::npos) {
            const auto path_start = target.find_first_of("/?", scheme_end + 3);
            target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
            if (target.starts_with('?')) {
                return {"/", target.substr(1)};
            }
        }
    }
    // A target that neither starts with '/' nor holds "://" is split as it is.
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return {target, {}};
    }
    return {target.substr(0, question), target.substr(question + 1)};
}

}  // namespace velmora
