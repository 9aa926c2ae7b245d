/*
 * Builds and checks both sides of the WebSocket opening handshake for the benchmark tools. A
 * client makes a repeatable key per receiver with make_client_key and sends make_upgrade_request.
 * It buffers bytes until end_of_http_head finds the blank line, then hands that head to
 * check_upgrade_response, which reads headers through find_header and recomputes the expected
 * accept value with websocket_accept_for. A server side reads values from the request line with
 * query_parameter and answers with make_upgrade_response, which uses the same accept computation,
 * so both sides agree.
 */
#include "ws_handshake.hpp"

#include <array>
#include <cctype>

#include "base64.hpp"
#include "sha1.hpp"

namespace velmora::bench {
namespace {

// Appended to the client key before hashing; the response builder and the response checker both go
// through websocket_accept_for, so they always use this same constant.
constexpr std::string_view WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Compares byte by byte, folding letters through std::tolower, and rejects different lengths
// first, so "Upgrade" never matches "Upgrades". The unsigned char cast keeps bytes above 127 from
// reaching tolower as negative values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Splits a comma-separated header value and trims spaces and tabs from each item before comparing,
// so "keep-alive, Upgrade" contains "upgrade". The loop runs while start <= size, so an empty item
// after a final comma is still visited; after the last item start becomes size + 1 and the loop
// ends.
bool contains_token_ignoring_case(std::string_view list, std::string_view token) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) {
            comma = list.size();
        }
        std::string_view item = list.substr(start, comma - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (equals_ignoring_case(item, token)) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

}  // namespace

// The key is used exactly as given, without trimming; SHA-1 gives 20 bytes, which base64 turns
// into a 28-character value.
std::string websocket_accept_for(std::string_view client_key) {
    std::string joined(client_key);
    joined += WEBSOCKET_GUID;
    const Sha1Digest digest = sha1(joined);
    return base64_encode(digest);
}

// The same receiver index always yields the same key, so runs are repeatable. Each of the 16 bytes
// is the low 8 bits of the state after one mixing round, and base64 of 16 bytes gives 24
// characters.
std::string make_client_key(std::uint64_t receiver_index) {
    std::array<std::uint8_t, 16> bytes{};
    std::uint64_t state = receiver_index * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    for (auto& byte : bytes) {
        state ^= state >> 29;
        state *= 0xBF58476D1CE4E5B9ULL;
        state ^= state >> 32;
        byte = static_cast<std::uint8_t>(state);
    }
    return base64_encode(bytes);
}

// The token goes into the target as is, and the Host header carries both host and port: host
// "localhost" with port 8080 gives "Host: localhost:8080". The final empty line closes the head.
std::string make_upgrade_request(std::string_view host, std::uint16_t port, std::string_view token,
                                 std::string_view client_key) {
    std::string request;
    request.reserve(256);
    request += "GET /ws?token=";
    request += token;
    request += " HTTP/1.1\r\nHost: ";
    request += host;
    request += ':';
    request += std::to_string(port);
    request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += client_key;
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return request;
}

std::optional<std::size_t> end_of_http_head(std::string_view data) {
    // Returns the offset right after the blank line: for "HTTP/1.1 101 X\r\n\r\nabc" the separator
    // starts at 14, so 18 is returned, where "abc" (bytes that arrived with the head) begins.
    const std::size_t pos = data.find("\r\n\r\n");
    if (pos == std::string_view::npos) {
        return std::nullopt;
    }
    return pos + 4;
}

std::optional<std::string_view> find_header(std::string_view head, std::string_view name) {
    // Skips the first line (the status or request line), so it is never taken for a header; a head
    // with no line break at all has no headers and gives nullopt.
    std::size_t line_start = head.find("\r\n");
    while (line_start != std::string_view::npos) {
        line_start += 2;
        const std::size_t line_end = head.find("\r\n", line_start);
        // A missing line end, or the empty line that closes the head, stops the search, so nothing
        // after a blank line is ever examined.
        if (line_end == std::string_view::npos || line_end == line_start) {
            return std::nullopt;
        }
        const std::string_view line = head.substr(line_start, line_end - line_start);
        const std::size_t colon = line.find(':');
        // Only the text before the first colon is compared, case-insensitively; the first matching
        // header wins and later duplicates are ignored.
        if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            return value;
        }
        line_start = line_end;
    }
    return std::nullopt;
}

std::string check_upgrade_response(std::string_view head, std::string_view client_key) {
    // Without any line break, npos makes substr keep the whole head as the status line.
    const std::size_t status_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, status_end);
    // Only the prefix is checked, so any reason phrase after 101 is accepted.
    if (!status_line.starts_with("HTTP/1.1 101")) {
        return "status line '" + std::string(status_line) + "'";
    }
    const auto upgrade = find_header(head, "Upgrade");
    if (!upgrade || !equals_ignoring_case(*upgrade, "websocket")) {
        return "missing or wrong Upgrade header";
    }
    const auto connection = find_header(head, "Connection");
    if (!connection || !contains_token_ignoring_case(*connection, "upgrade")) {
        return "missing or wrong Connection header";
    }
    const auto accept = find_header(head, "Sec-WebSocket-Accept");
    if (!accept) {
        return "missing Sec-WebSocket-Accept";
    }
    // Compared exactly, because base64 is case-sensitive, against the value recomputed from the
    // key this client sent.
    if (*accept != websocket_accept_for(client_key)) {
        return "Sec-WebSocket-Accept '" + std::string(*accept) + "' does not match the key";
    }
    // An empty string is the success result that callers test for.
    return {};
}

std::string make_upgrade_response(std::string_view client_key) {
    std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: ";
    response += websocket_accept_for(client_key);
    response += "\r\n\r\n";
    return response;
}

// Takes the target between the first and second spaces, then scans its query pairs in order,
// returning the first match. Names match exactly and case-sensitively, with no percent decoding. A
// pair without '=' yields an empty value: for "GET /ws?a&token=x HTTP/1.1", name "a" gives "" and
// name "token" gives "x".
std::optional<std::string_view> query_parameter(std::string_view request_line, std::string_view name) {
    const std::size_t target_start = request_line.find(' ');
    if (target_start == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view target = request_line.substr(target_start + 1);
    target = target.substr(0, target.find(' '));
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace velmora::bench
