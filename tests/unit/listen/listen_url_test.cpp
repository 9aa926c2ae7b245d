/*
 * Tests parse_listen_url on two address forms: pairing addresses with host, port and token as
 * query parameters in any order, and http page addresses with a host, an optional port and a token
 * query. The result answers ok() with the host, port and token, or gives an error. Every refusal
 * message hides token values, the way without_token does.
 */
#include "listen/listen_url.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A null host marks a refusal, and then port and token are not looked at.
struct UrlCase {
    const char* url;
    const char* host;  // nullptr: refused
    std::uint16_t port;
    const char* token;
};

// The token is percent-decoded (x%2By gives x+y). An IPv6 host loses its brackets, whether they
// are written plainly or percent-encoded. An http address without a port gets 80, and a path,
// other parameters or a fragment do not matter. The port must lie in 1 to 65535.
TEST(ListenUrl, ReadsPairingAndPageAddresses) {
    const UrlCase cases[] = {
        {"velmora://connect?host=192.168.0.10&port=48100&token=AbC123&codec=pcm_f32le&sampleRate=48000&channels=2",
         "192.168.0.10", 48100, "AbC123"},
        {"velmora://connect?host=127.0.0.1&port=1&token=t", "127.0.0.1", 1, "t"},
        {"velmora://connect?token=x%2By&port=65535&host=pc.local", "pc.local", 65535, "x+y"},
        {"velmora://connect?host=[::1]&port=48100&token=t", "::1", 48100, "t"},
        {"velmora://connect?host=%5Bfe80::1%5D&port=48100&token=t", "fe80::1", 48100, "t"},
        {"http://127.0.0.1:48100/?token=AbC123", "127.0.0.1", 48100, "AbC123"},
        {"http://127.0.0.1:48100/listen?x=1&token=AbC123#ignored", "127.0.0.1", 48100, "AbC123"},
        {"http://pc.local/?token=a", "pc.local", 80, "a"},
        {"http://[::1]:9000/?token=a", "::1", 9000, "a"},
        {"http://127.0.0.1:48100?token=a", "127.0.0.1", 48100, "a"},
        // Refused: no token, an empty or repeated one, a bad port, another scheme, a user name.
        {"http://127.0.0.1:48100/", nullptr, 0, nullptr},
        {"http://127.0.0.1:48100/?token=", nullptr, 0, nullptr},
        {"http://127.0.0.1:48100/?token=a&token=b", nullptr, 0, nullptr},
        {"http://127.0.0.1:0/?token=a", nullptr, 0, nullptr},
        {"http://127.0.0.1:65536/?token=a", nullptr, 0, nullptr},
        {"http://127.0.0.1:48x/?token=a", nullptr, 0, nullptr},
        {"http://:48100/?token=a", nullptr, 0, nullptr},
        {"http://me@127.0.0.1:48100/?token=a", nullptr, 0, nullptr},
        {"https://127.0.0.1:48100/?token=a", nullptr, 0, nullptr},
        {"ws://127.0.0.1:48100/ws?token=a", nullptr, 0, nullptr},
        {"velmora://connect?host=127.0.0.1&token=a", nullptr, 0, nullptr},
        {"velmora://connect?port=48100&token=a", nullptr, 0, nullptr},
        {"velmora://connect?host=127.0.0.1&port=48100", nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_listen_url(c.url);
        // If a refusal was expected but parsing succeeded, the extra text is empty. Otherwise it
        // shows the error on one line.
        ASSERT_EQ(parsed.ok(), c.host != nullptr) << (parsed ? "" : parsed.error().one_line());
        if (c.host) {
            EXPECT_EQ(parsed->host, c.host);
            EXPECT_EQ(parsed->port, c.port);
            EXPECT_EQ(parsed->token, c.token);
        }
    }
}

// The token is hidden even when the refusal is for something else, such as port 0, a port that is
// not a number, or a user name. It is hidden in the fragment too.
TEST(ListenUrl, RefusalsShowTheAddressWithoutItsToken) {
    const char* urls[] = {
        "http://127.0.0.1:0/?token=s3cret",
        "velmora://connect?host=127.0.0.1&token=s3cret&port=x",
        "http://me@127.0.0.1:48100/listen?a=1&token=s3cret#token=s3cret",
    };
    for (const char* url : urls) {
        const auto parsed = parse_listen_url(url);
        ASSERT_FALSE(parsed) << url;
        EXPECT_EQ(parsed.error().message().find("s3cret"), std::string::npos) << parsed.error().message();
        EXPECT_NE(parsed.error().message().find("token=…"), std::string::npos) << parsed.error().message();
    }
}

// Parts of an address may hold anything once decoded; a refusal shows them escaped.
TEST(ListenUrl, RefusalsShowControlCharactersEscaped) {
    // CR and LF are shown as the two-character escapes, so the refusal stays on one line.
    const auto parsed = parse_listen_url("http://127.0.0.1:0/\r\nError: forged?token=t");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "not a sender address: http://127.0.0.1:0/\\r\\nError: forged?token=…");
}

// Every "token=" value in the query, in the fragment or in bare text becomes "…". An empty value
// is left as it is, and text without a token is unchanged.
TEST(ListenUrl, WithoutTokenReplacesEveryTokenValue) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"http://h/?token=abc", "http://h/?token=…"},
        {"http://h/?a=1&token=abc&b=2", "http://h/?a=1&token=…&b=2"},
        {"velmora://connect?token=abc&token=def", "velmora://connect?token=…&token=…"},
        {"http://h/#token=abc", "http://h/#token=…"},
        {"http://h/?token=", "http://h/?token="},
        {"token=abc", "token=…"},
        {"no secret here", "no secret here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_token(c.text), c.shown) << c.text;
    }
}

// A pairing address that names a codec other than pcm_f32le is refused, and the message names the
// codec.
TEST(ListenUrl, APairingUrlOfAnotherFormatIsRefusedByName) {
    const auto parsed = parse_listen_url(
        "velmora://connect?host=127.0.0.1&port=48100&token=t&codec=pcm_s16le&sampleRate=48000&channels=2");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "the sender announces another format: codec=pcm_s16le");
}

}  // namespace
}  // namespace velmora
