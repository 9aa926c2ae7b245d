/*
 * Turns a listener's address text into a host, a port and a token. It picks one of two forms by
 * prefix: the pairing form carries every field in a form-encoded query, and the http form takes
 * host and port from the authority and the token from the query. Every refusal goes through
 * bad_url, so the address in a message never shows its token. The public helpers after it shape
 * that address for messages and requests.
 */
#include "listen/listen_url.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "audio/pcm_format.hpp"
#include "core/unicode.hpp"
#include "web/query_string.hpp"

namespace velmora {
namespace {

constexpr std::string_view PAIRING_PREFIX = "velmora://connect?";
constexpr std::string_view HTTP_PREFIX = "http://";

// The address is passed through without_token before printable_text, so no message built here
// carries the secret; `cause` becomes the error's detail.
Error bad_url(std::string_view url, std::string cause) {
    return Error("not a sender address: " + printable_text(without_token(url)), {std::move(cause)});
}

// Gives the value only when `name` occurs exactly once: a repeated name reads as nullopt, just
// like an absent one, so "host=a&host=b" is refused as having no host.
std::optional<std::string> only_field(const std::vector<FormField>& fields, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [key, value] : fields) {
        if (key == name) {
            if (found) {
                return std::nullopt;
            }
            found = value;
        }
    }
    return found;
}

// from_chars must consume the whole text and rejects a sign, so "80x", "", "-1" and an
// out-of-range value all fail, as do 0 and anything above 65535; "8080" gives 8080.
std::optional<std::uint16_t> parse_port_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Shared by both forms: a token that is missing, repeated or empty is refused with the same
// message.
Result<std::string> token_of(std::string_view url, const std::vector<FormField>& fields) {
    const auto token = only_field(fields, "token");
    if (!token || token->empty()) {
        return bad_url(url, "it needs exactly one non-empty token parameter");
    }
    return *token;
}

Result<StreamAddress> parse_pairing_url(std::string_view url) {
    // Everything after the prefix is the query; parse_form_urlencoded decodes its names and
    // values.
    const auto fields = parse_form_urlencoded(url.substr(PAIRING_PREFIX.size()));
    auto host = only_field(fields, "host");
    if (!host || host->empty()) {
        return bad_url(url, "it needs exactly one host parameter");
    }
    // An IPv6 address may come in brackets, as in a URL's authority.
    if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
        // "[::1]" becomes "::1": the host is kept bare, and endpoint_text adds the brackets back
        // for any host with a colon.
        host = host->substr(1, host->size() - 2);
    }
    const auto port_text = only_field(fields, "port");
    // A missing port and an unreadable one end in the same nullopt and the same message.
    const auto port = port_text ? parse_port_number(*port_text) : std::nullopt;
    if (!port) {
        return bad_url(url, "it needs one port parameter from 1 to 65535");
    }
    auto token = token_of(url, fields);
    if (!token) {
        return std::move(token).error();
    }
    // Each format field may be left out; only one given once with another value than this build's
    // is refused.
    const std::string rate = std::to_string(SAMPLE_RATE);
    const std::string channels = std::to_string(CHANNELS);
    const std::pair<std::string_view, std::string_view> format[] = {
        {"codec", CODEC_NAME}, {"sampleRate", rate}, {"channels", channels}};
    for (const auto& [name, expected] : format) {
        const auto value = only_field(fields, name);
        if (value && *value != expected) {
            return Error("the sender announces another format: " + std::string(name) + "=" + printable_text(*value),
                         {"velmora-listen plays pcm_f32le, 48000 Hz, 2 channels"});
        }
    }
    return StreamAddress{*host, *port, std::move(token).value()};
}

Result<StreamAddress> parse_http_url(std::string_view url) {
    // The fragment goes first, so nothing after '#' can reach the authority or the query; with no
    // '#', find gives npos and substr keeps everything.
    std::string_view rest = url.substr(HTTP_PREFIX.size());
    const auto fragment = rest.find('#');
    rest = rest.substr(0, fragment);
    // The authority ends at the first '/' or '?', and the target keeps that character:
    // "h:8000/?token=x" gives "h:8000" and "/?token=x".
    const auto authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    const std::string_view target = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos) {
        return bad_url(url, "user names are not supported");
    }
    std::string_view host = authority;
    // Port 80 unless the authority names another.
    std::uint16_t port = 80;
    // A bracketed host may only be followed by ":port": "[::1]:9000" gives "::1" and 9000, "[::1]"
    // keeps 80, and "[::1]x" is refused.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return bad_url(url, "the IPv6 address has no closing bracket");
        }
        const auto after = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!after.empty()) {
            const auto parsed = after.front() == ':' ? parse_port_number(after.substr(1)) : std::nullopt;
            if (!parsed) {
                return bad_url(url, "the port must be a number from 1 to 65535");
            }
            port = *parsed;
        }
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        const auto parsed = parse_port_number(host.substr(colon + 1));
        if (!parsed) {
            return bad_url(url, "the port must be a number from 1 to 65535");
        }
        port = *parsed;
        host = host.substr(0, colon);
    }
    if (host.empty()) {
        return bad_url(url, "it has no host");
    }
    // The token comes only from the query part of the target that split_target finds.
    auto token = token_of(url, parse_form_urlencoded(split_target(target).query));
    if (!token) {
        return std::move(token).error();
    }
    return StreamAddress{std::string(host), port, std::move(token).value()};
}

}  // namespace

// The prefixes are compared exactly, case included; anything else is refused without further
// parsing.
Result<StreamAddress> parse_listen_url(std::string_view url) {
    if (url.starts_with(PAIRING_PREFIX)) {
        return parse_pairing_url(url);
    }
    if (url.starts_with(HTTP_PREFIX)) {
        return parse_http_url(url);
    }
    return bad_url(url, "it must begin with velmora://connect? or http://");
}

}  // namespace velmora

namespace velmora {

// Copies `text` up to and including each "token=", then puts "…" for its value, which runs to the
// next '&' or '#' or the end: "a?token=abc&x=1" becomes "a?token=…&x=1". An empty value gets no
// "…".
std::string without_token(std::string_view text) {
    constexpr std::string_view NAME = "token=";
    std::string shown;
    std::size_t from = 0;
    while (true) {
        // Wherever it stands: a name that merely ends in "token" hides nothing worth showing.
        const auto at = text.find(NAME, from);
        if (at == std::string_view::npos) {
            shown += text.substr(from);
            return shown;
        }
        const std::size_t value = at + NAME.size();
        // find_first_of gives npos when the value runs to the end; min clamps that to the text's
        // size.
        const std::size_t end = std::min(text.find_first_of("&#", value), text.size());
        shown += text.substr(from, value - from);
        if (end > value) {
            shown += "…";
        }
        // The search resumes at the '&' or '#', which is copied on the next round.
        from = end;
    }
}

std::string endpoint_text(const StreamAddress& address) {
    // A colon in the host marks IPv6: host "::1" with port 9000 gives "[::1]:9000".
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return printable_text((ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port));
}

// Keeps only letters, digits and "-._~"; every other byte, each byte of a multi-byte UTF-8
// character included, becomes %XX in upper case, so " " gives "%20".
std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // As unsigned char, c >> 4 and c & 15 both stay within 0 to 15 for bytes from 0x80 up.
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

}  // namespace velmora
