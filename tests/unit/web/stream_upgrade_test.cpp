/*
 * Tests the parts of the stream handshake that work on a request before any socket exists.
 * take_stream_query turns the query into a StreamQuery or a ready 400 refusal. tokens_equal
 * compares a presented token with the expected one. check_upgrade_request returns a refusal or
 * nothing for an HTTP request, and FORMAT_MESSAGE is the fixed text sent first. Each refusal is
 * checked for its status, its exact body and a plain-text UTF-8 content type, and the cases fix
 * which fault is reported when a request has several.
 */
#include "web/stream_upgrade.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

namespace http = boost::beast::http;

constexpr const char* MISSING = "Failed to deserialize query string: missing field `token`";
constexpr const char* DUPLICATE = "Failed to deserialize query string: duplicate field `token`";

// Names are percent-decoded and matched case-sensitively, and other fields, even similar names,
// are ignored. A bare "token" or "token=" gives an empty token; '+' decodes to a space and %2B to
// '+'. A second occurrence is refused even with the same value or no value.
TEST(StreamQuery, TokenExactlyOnce) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        // query, token, refusal body
        {"token=abc", "abc", nullptr},
        {"x=1&token=abc&y", "abc", nullptr},
        {"token=", "", nullptr},
        {"token", "", nullptr},
        {"token=a%2Bb+c", "a+b c", nullptr},
        {"%74oken=abc", "abc", nullptr},
        {"Token=abc", nullptr, MISSING},
        {"", nullptr, MISSING},
        {"tokens=abc&tok=x", nullptr, MISSING},
        {"token=a&token=a", nullptr, DUPLICATE},
        {"token=a&x=1&token", nullptr, DUPLICATE},
    };
    // A non-null token marks an accepted query and gives its expected value; otherwise refusal
    // gives the expected body.
    for (const auto& [query, token, refusal] : cases) {
        auto result = take_stream_query(query);
        if (token) {
            ASSERT_TRUE(std::holds_alternative<StreamQuery>(result)) << query;
            EXPECT_EQ(std::get<StreamQuery>(result).token, token) << query;
        } else {
            ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << query;
            const auto& response = std::get<HttpResponse>(result);
            EXPECT_EQ(response.result_int(), 400u) << query;
            EXPECT_EQ(response.body(), refusal) << query;
            EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
        }
    }
}

constexpr const char* BAD_TIMING =
    "Failed to deserialize query string: invalid value for field `timing`, expected 0 or 1";
constexpr const char* DUPLICATE_TIMING = "Failed to deserialize query string: duplicate field `timing`";

// Only the exact values 0 and 1, after percent-decoding, are accepted, and an absent field means
// false. 01, true, an empty or bare field, and "1+" (which decodes to "1 ") are all refused. A
// repeated field is refused as a duplicate even when one copy is also invalid.
TEST(StreamQuery, TimingAtMostOnceAsZeroOrOne) {
    const std::tuple<const char*, bool, const char*> cases[] = {
        // query, timing, refusal body
        {"token=t", false, nullptr},
        {"token=t&timing=1", true, nullptr},
        {"timing=1&token=t", true, nullptr},
        {"token=t&timing=0", false, nullptr},
        {"token=t&timing=%31", true, nullptr},
        {"token=t&Timing=1&timings=1", false, nullptr},
        {"token=t&timing=2", false, BAD_TIMING},
        {"token=t&timing=", false, BAD_TIMING},
        {"token=t&timing", false, BAD_TIMING},
        {"token=t&timing=01", false, BAD_TIMING},
        {"token=t&timing=true", false, BAD_TIMING},
        {"token=t&timing=1+", false, BAD_TIMING},
        {"token=t&timing=1&timing=1", false, DUPLICATE_TIMING},
        {"token=t&timing=0&timing=1", false, DUPLICATE_TIMING},
        {"token=t&timing=1&timing=2", false, DUPLICATE_TIMING},
        // The token is looked at first.
        {"timing=2", false, MISSING},
        {"token=a&timing=1&token=a", false, DUPLICATE},
    };
    for (const auto& [query, timing, refusal] : cases) {
        auto result = take_stream_query(query);
        if (refusal == nullptr) {
            ASSERT_TRUE(std::holds_alternative<StreamQuery>(result)) << query;
            // Every accepted case uses token t, so the token is checked alongside timing.
            EXPECT_EQ(std::get<StreamQuery>(result).token, "t") << query;
            EXPECT_EQ(std::get<StreamQuery>(result).timing, timing) << query;
        } else {
            ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << query;
            const auto& response = std::get<HttpResponse>(result);
            EXPECT_EQ(response.result_int(), 400u) << query;
            EXPECT_EQ(response.body(), refusal) << query;
            EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
        }
    }
}

// Equality needs the same length and the same bytes. A different letter case, a changed last
// character, or one character more or less fails, and two empty strings compare equal.
TEST(TokenComparison, SameLengthAndBytesOnly) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"AbCdEfGhIjKlMnOpQrStUv12", "AbCdEfGhIjKlMnOpQrStUv12", true},
        {"abCdEfGhIjKlMnOpQrStUv12", "AbCdEfGhIjKlMnOpQrStUv12", false},
        {"AbCdEfGhIjKlMnOpQrStUv13", "AbCdEfGhIjKlMnOpQrStUv12", false},
        {"AbCdEfGhIjKlMnOpQrStUv12x", "AbCdEfGhIjKlMnOpQrStUv12", false},
        {"AbCdEfGhIjKlMnOpQrStUv1", "AbCdEfGhIjKlMnOpQrStUv12", false},
        {"", "AbCdEfGhIjKlMnOpQrStUv12", false},
        {"", "", true},
    };
    for (const auto& [presented, expected, equal] : cases) {
        EXPECT_EQ(tokens_equal(presented, expected), equal) << presented;
    }
}

// A valid HTTP/1.1 GET upgrade request; each case below changes one part of it.
HttpRequest handshake_request() {
    HttpRequest request(http::verb::get, "/ws?token=t", 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    return request;
}

constexpr const char* NO_CONNECTION = "Connection header did not include 'upgrade'";
constexpr const char* NO_UPGRADE = "`Upgrade` header did not include 'websocket'";
constexpr const char* NO_VERSION = "`Sec-WebSocket-Version` header did not include '13'";
constexpr const char* NO_KEY = "`Sec-WebSocket-Key` header missing";
constexpr const char* NO_SWITCH = "WebSocket request couldn't be upgraded since no upgrade state was present";

// Connection must contain upgrade anywhere, even inside another word, in any letter case. Upgrade
// must be websocket alone in any case, so a list fails. The version must be 13, and the key must
// be present. Only after these checks do HTTP/1.0 or a HEAD request get 426. Status 0 marks a
// request that must pass.
TEST(UpgradeChecks, FirstFailingCheckDecides) {
    using Change = void (*)(HttpRequest&);
    // Captureless lambdas convert to the Change function pointer, so each case carries its own
    // edit of the request.
    const struct {
        const char* name;
        Change change;
        unsigned status;
        const char* body;
    } cases[] = {
        {"valid", [](HttpRequest&) {}, 0, nullptr},
        {"keep-alive, Upgrade", [](HttpRequest& r) { r.set(http::field::connection, "keep-alive, Upgrade"); }, 0,
         nullptr},
        {"letter case",
         [](HttpRequest& r) {
             r.set(http::field::connection, "UPGRADE");
             r.set(http::field::upgrade, "WebSocket");
         },
         0, nullptr},
        {"upgrade inside another word", [](HttpRequest& r) { r.set(http::field::connection, "xupgradex"); }, 0,
         nullptr},
        {"no Connection", [](HttpRequest& r) { r.erase(http::field::connection); }, 400, NO_CONNECTION},
        {"Connection keep-alive", [](HttpRequest& r) { r.set(http::field::connection, "keep-alive"); }, 400,
         NO_CONNECTION},
        {"no Connection and nothing else either",
         [](HttpRequest& r) {
             r.erase(http::field::connection);
             r.erase(http::field::upgrade);
             r.erase(http::field::sec_websocket_version);
             r.erase(http::field::sec_websocket_key);
         },
         400, NO_CONNECTION},
        {"no Upgrade", [](HttpRequest& r) { r.erase(http::field::upgrade); }, 400, NO_UPGRADE},
        {"Upgrade h2c", [](HttpRequest& r) { r.set(http::field::upgrade, "h2c"); }, 400, NO_UPGRADE},
        {"Upgrade websocket among others", [](HttpRequest& r) { r.set(http::field::upgrade, "websocket, h2c"); }, 400,
         NO_UPGRADE},
        {"bad Upgrade and bad version",
         [](HttpRequest& r) {
             r.set(http::field::upgrade, "h2c");
             r.set(http::field::sec_websocket_version, "8");
         },
         400, NO_UPGRADE},
        {"version 8", [](HttpRequest& r) { r.set(http::field::sec_websocket_version, "8"); }, 400, NO_VERSION},
        {"no version", [](HttpRequest& r) { r.erase(http::field::sec_websocket_version); }, 400, NO_VERSION},
        {"bad version and no key",
         [](HttpRequest& r) {
             r.set(http::field::sec_websocket_version, "12");
             r.erase(http::field::sec_websocket_key);
         },
         400, NO_VERSION},
        {"no key", [](HttpRequest& r) { r.erase(http::field::sec_websocket_key); }, 400, NO_KEY},
        {"no key on HTTP/1.0",
         [](HttpRequest& r) {
             // With both faults present, the missing key is reported with 400 before the HTTP
             // version is looked at.
             r.erase(http::field::sec_websocket_key);
             r.version(10);
         },
         400, NO_KEY},
        {"HTTP/1.0", [](HttpRequest& r) { r.version(10); }, 426, NO_SWITCH},
        {"HEAD", [](HttpRequest& r) { r.method(http::verb::head); }, 426, NO_SWITCH},
    };
    for (const auto& c : cases) {
        HttpRequest request = handshake_request();
        c.change(request);
        // An empty optional means the request may be upgraded.
        const auto refusal = check_upgrade_request(request);
        if (c.status == 0) {
            EXPECT_FALSE(refusal) << c.name;
            continue;
        }
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_EQ(refusal->result_int(), c.status) << c.name;
        EXPECT_EQ(refusal->body(), c.body) << c.name;
        EXPECT_EQ((*refusal)[http::field::content_type], "text/plain; charset=utf-8") << c.name;
    }
}

// The JSON is 82 bytes with no spaces. The stream tests expect this same string as the first
// frame, small enough for the 2-byte frame header.
TEST(FormatMessage, IsThe82ByteCompactJson) {
    EXPECT_EQ(FORMAT_MESSAGE.size(), 82u);
    EXPECT_EQ(FORMAT_MESSAGE,
              "{\"type\":\"format\",\"codec\":\"pcm_f32le\",\"sampleRate\":48000,\"channels\":2,\"chunkMs\":20}");
}

}  // namespace
}  // namespace velmora
