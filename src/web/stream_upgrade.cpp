/*
 * Decides whether a stream route request becomes a stream: the query is read first, then the
 * upgrade headers, then the token, and only then is a hub receiver subscribed. A request that
 * fails several checks gets the earliest refusal: a query 400, then a header 400 or 426, then 401.
 */
#include "web/stream_upgrade.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/core/string.hpp>

#include "web/query_string.hpp"

namespace velmora {
namespace {

namespace http = boost::beast::http;

HttpResponse bad_request(std::string body) {
    return make_response(HttpStatus::bad_request, TEXT_PLAIN_UTF8, std::move(body));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Slides a window along `text` and lowers only `text`'s letters, so `lower_part` must already be
// lower case. For "keep-alive, Upgrade" and "upgrade" the match is found at start 12. An empty
// `lower_part` matches at once.
bool contains_ignoring_case(std::string_view text, std::string_view lower_part) {
    if (lower_part.size() > text.size()) {
        return false;
    }
    for (std::size_t start = 0; start + lower_part.size() <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < lower_part.size() && ascii_lower(text[start + i]) == lower_part[i]) {
            ++i;
        }
        if (i == lower_part.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::variant<StreamQuery, HttpResponse> take_stream_query(std::string_view query) {
    const std::vector<FormField> fields = parse_form_urlencoded(query);
    // A token refusal wins over any `timing` refusal, because the token is looked at first.
    auto token = take_token(fields);
    if (auto* refusal = std::get_if<HttpResponse>(&token)) {
        return std::move(*refusal);
    }
    // Stays empty until a `timing` field is seen, so a second one is caught even when the first
    // said 0.
    std::optional<bool> timing;
    for (const auto& [name, value] : fields) {
        if (name != "timing") {
            continue;
        }
        if (timing) {
            return query_refusal("duplicate field `timing`");
        }
        // Only these exact strings pass; "true", "01" and an empty value are refused.
        if (value != "0" && value != "1") {
            return query_refusal("invalid value for field `timing`, expected 0 or 1");
        }
        timing = value == "1";
    }
    return StreamQuery{std::get<std::string>(std::move(token)), timing.value_or(false)};
}

std::optional<HttpResponse> check_upgrade_request(const HttpRequest& request) {
    const auto connection = request.find(http::field::connection);
    // The word is searched for anywhere in the whole value, so it may sit inside a comma list.
    if (connection == request.end() || !contains_ignoring_case(std_view(connection->value()), "upgrade")) {
        return bad_request("Connection header did not include 'upgrade'");
    }
    const auto upgrade = request.find(http::field::upgrade);
    if (upgrade == request.end() || !boost::beast::iequals(upgrade->value(), "websocket")) {
        return bad_request("`Upgrade` header did not include 'websocket'");
    }
    const auto version = request.find(http::field::sec_websocket_version);
    if (version == request.end() || version->value() != "13") {
        return bad_request("`Sec-WebSocket-Version` header did not include '13'");
    }
    const auto key = request.find(http::field::sec_websocket_key);
    if (key == request.end()) {
        return bad_request("`Sec-WebSocket-Key` header missing");
    }
    // Checked only after the presence check, so a missing key and a malformed one get different
    // 400 texts.
    if (!is_websocket_key(std_view(key->value()))) {
        return bad_request("`Sec-WebSocket-Key` header did not hold 16 bytes of base64");
    }
    // HTTP/1.0 has no protocol switch, and a HEAD request cannot carry one.
    if (request.version() != 11 || request.method() != http::verb::get) {
        return make_response(HttpStatus::upgrade_required, TEXT_PLAIN_UTF8,
                             "WebSocket request couldn't be upgraded since no upgrade state was present");
    }
    return std::nullopt;
}

bool is_websocket_key(std::string_view key) noexcept {
    // 16 bytes in base64: 22 digits and two padding characters.
    constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Sixteen bytes make five full three-byte groups and one lone byte. The groups give 20 digits
    // and the lone byte gives 2 digits plus "==", hence 24 characters.
    if (key.size() != 24 || key.substr(22) != "==") {
        return false;
    }
    return key.substr(0, 22).find_first_not_of(DIGITS) == std::string_view::npos;
}

std::variant<HttpResponse, StreamAccepted> stream_upgrade(const SharedState& state, const HttpRequest& request) {
    const auto query = split_target(std_view(request.target())).query;
    auto taken = take_stream_query(query);
    if (auto* refusal = std::get_if<HttpResponse>(&taken)) {
        return std::move(*refusal);
    }
    if (auto refusal = check_upgrade_request(request)) {
        return std::move(*refusal);
    }
    const auto& accepted_query = std::get<StreamQuery>(taken);
    if (!tokens_equal(accepted_query.token, state.token)) {
        return make_response(HttpStatus::unauthorized);
    }
    // Subscribing is the last step, so no refused request ever holds a receiver.
    return StreamAccepted{state.hub.subscribe(), accepted_query.timing};
}

}  // namespace velmora
