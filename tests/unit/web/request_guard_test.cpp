// What a hostile page or client on the network meets: the Host and Origin rule, request bodies
// the service will not buffer, handshake keys checked before anything is subscribed, and no
// server banner.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_name.hpp"
#include "support/net_client.hpp"
#include "unit/web/support/service_fixture.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::HeaderList;
using test::http_request;
using test::HttpReply;

// Both routes take the fixture's token, so any refusal these tests see comes from the request's
// other parts, not from a missing token.
const std::string WS_TARGET = std::string("/ws?token=") + test::TEST_TOKEN;
const std::string CLOCK_TARGET = std::string("/clock?token=") + test::TEST_TOKEN;

// Keeps only the first label of the system host name, so a name that already carries a domain is
// cut back to the bare name that the cases then extend with a port, .local or a foreign domain.
std::string own_host_name() {
    const std::string name = local_host_names().host_name;
    return name.substr(0, name.find('.'));
}

// One row of expected statuses for a Host and Origin pair: 101 means the stream upgraded, and 303
// means the tone post was accepted and answered with a redirect.
struct GuardCase {
    std::string name;
    std::string host;
    std::optional<std::string> origin;
    unsigned page;    // GET /
    unsigned health;  // GET /health
    unsigned stream;  // GET /ws with the token and a correct handshake
    unsigned tone;    // POST /test-tone/on
    // GET /clock with the token: refused exactly when the stream is.
    unsigned clock() const { return stream == 101 ? 200 : stream; }
};

// Hosts with a port use the service's real port. A foreign or empty Host gets 421 on every route,
// and a name under a foreign domain counts as foreign even when it begins with this computer's
// name. With a good Host, the page and health always answer 200. The stream and clock refuse a
// foreign or non-URL Origin with 403, while the tone post is stricter and also refuses null and
// origins that differ only in port or address.
std::vector<GuardCase> guard_cases(std::uint16_t port) {
    const std::string p = std::to_string(port);
    const std::string own = own_host_name();
    return {
        {"Address", "127.0.0.1:" + p, std::nullopt, 200, 200, 101, 303},
        {"IPv6Literal", "[::1]:" + p, std::nullopt, 200, 200, 101, 303},
        {"Localhost", "localhost:" + p, std::nullopt, 200, 200, 101, 303},
        {"OwnHostName", own + ":" + p, std::nullopt, 200, 200, 101, 303},
        {"OwnHostNameDotLocal", own + ".local", std::nullopt, 200, 200, 101, 303},
        {"ForeignHost", "evil.example:" + p, std::nullopt, 421, 421, 421, 421},
        {"OwnNameUnderForeignDomain", own + ".attacker.example:" + p, std::nullopt, 421, 421, 421, 421},
        {"OwnNameDotLocalUnderForeignDomain", own + ".local.attacker.example", std::nullopt, 421, 421, 421, 421},
        {"EmptyHost", "", std::nullopt, 421, 421, 421, 421},
        {"SameOrigin", "127.0.0.1:" + p, "http://127.0.0.1:" + p, 200, 200, 101, 303},
        {"NullOrigin", "127.0.0.1:" + p, "null", 200, 200, 101, 403},
        {"ForeignOrigin", "127.0.0.1:" + p, "http://evil.example", 200, 200, 403, 403},
        {"OriginOtherPort", "127.0.0.1:" + p, "http://127.0.0.1:1", 200, 200, 101, 403},
        {"OriginOtherAddress", "127.0.0.1:" + p, "http://192.168.0.7:" + p, 200, 200, 101, 403},
        {"OriginNotAUrl", "127.0.0.1:" + p, "evil", 200, 200, 403, 403},
    };
}

// Removes the Host header the list may already carry before adding the case's value, so the two
// cannot conflict; an Origin is added only when the case has one.
HeaderList with_host_and_origin(HeaderList headers, const GuardCase& c) {
    headers = test::with_header(test::without_header(std::move(headers), "Host"), "Host", c.host);
    if (c.origin) {
        headers = test::with_header(std::move(headers), "Origin", *c.origin);
    }
    return headers;
}

TEST(RequestGuard, HostAndOriginDecideWhoMayUseEachRoute) {
    test::RunningService service;
    for (const auto& c : guard_cases(service.port())) {
        SCOPED_TRACE(c.name);
        // Switching the tone off first lets the later check tell whether this case's post turned
        // it on.
        service.state().tone->set(false);
        EXPECT_EQ(http_request(service.port(), "GET", "/", with_host_and_origin({}, c)).status, c.page);
        EXPECT_EQ(http_request(service.port(), "GET", "/health", with_host_and_origin({}, c)).status, c.health);
        {
            // Starting from the usual upgrade headers keeps the handshake otherwise correct, so
            // only Host and Origin can change the status.
            test::WsClient client(service.port(), WS_TARGET,
                                  with_host_and_origin(test::websocket_request_headers(), c));
            EXPECT_EQ(client.handshake_reply().status, c.stream) << client.handshake_reply().body;
        }
        const HttpReply clock = http_request(service.port(), "GET", CLOCK_TARGET, with_host_and_origin({}, c));
        EXPECT_EQ(clock.status, c.clock()) << clock.body;
        const HttpReply tone = http_request(service.port(), "POST", "/test-tone/on", with_host_and_origin({}, c));
        EXPECT_EQ(tone.status, c.tone) << tone.body;
        EXPECT_EQ(service.state().tone->is_on(), c.tone == 303) << "the switch follows only an accepted post";
        // Every refusal of the post must explain itself in a plain-text body.
        if (c.tone != 303) {
            EXPECT_EQ(tone.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_FALSE(tone.body.empty());
        }
    }
}

// The body is a chunk-size line that is never finished, padded with 4096 bytes. A 501 reply that
// closes the connection shows the service answered from the Transfer-Encoding header instead of
// reading the chunk, and the tone stays off.
TEST(RequestGuard, AChunkedBodyIsRefusedWithoutBeingBuffered) {
    test::RunningService service;
    test::TcpClient client(service.port());
    client.write("POST /test-tone/on HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3;" +
                 std::string(4096, 'x'));
    const HttpReply reply = client.read_response();
    EXPECT_EQ(reply.status, 501u);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_FALSE(service.state().tone->is_on());
}

// Requests that different parties could read differently (two Hosts, two lengths, a target
// that names another host than its Host header) or that the parser will not take: each gets
// its status and a short text, and the connection closes after it where it must.
TEST(RequestGuard, AmbiguousAndMalformedRequestsGetTheirStatus) {
    test::RunningService service;
    const std::string port = std::to_string(service.port());
    // An upgrade head left without its closing blank line, so that cases can append extra headers
    // before ending it.
    const std::string ws_head = "GET " + WS_TARGET +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Cases marked closes must get Connection: close and then see the peer shut the socket; the
    // others are not checked either way. Repeated Hosts are refused even when they agree, and
    // repeated Origins are refused even when one of them is acceptable. An absolute-form target
    // decides the host over the Host header, so a target naming this address passes despite a
    // foreign Host. Conflicting or unreadable lengths, bare line feeds and an oversized body all
    // close the connection.
    const struct {
        const char* name;
        std::string request;
        unsigned status;
        bool closes;
    } cases[] = {
        {"TwoHosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400, false},
        {"TwoHostsSameName", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400, false},
        {"TwoOriginsOnAPost",
         "POST /test-tone/on HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port +
             "\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
         403, false},
        {"TwoOriginsOnTheStream", ws_head + "Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n", 403,
         false},
        {"TwoOriginsOnTheClock",
         "GET " + CLOCK_TARGET + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\nOrigin: http://evil.example\r\n\r\n",
         403, false},
        {"AbsoluteFormOfAnotherHost", "GET http://evil.example/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421, false},
        {"AbsoluteFormOfThisHost", "GET http://127.0.0.1:" + port + "/health HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         200, false},
        {"LengthThenTransferEncoding",
         "POST /test-tone/on HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         501, true},
        {"TransferEncodingThenLength",
         "POST /test-tone/on HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         501, true},
        {"TwoDifferentLengths",
         "POST /test-tone/on HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
         true},
        {"NegativeLength", "POST /test-tone/on HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n", 400, true},
        {"TwentyDigitLength",
         "POST /test-tone/on HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400, true},
        {"BareLineFeeds", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", 400, true},
        {"BodyTooLarge", "POST /test-tone/on HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n", 413, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.state().tone->set(false);
        test::TcpClient client(service.port());
        client.write(c.request);
        const HttpReply reply = client.read_response();
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // Any refusal is plain text with a non-empty explanation.
        if (c.status >= 400) {
            EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_FALSE(reply.body.empty());
        }
        if (c.closes) {
            EXPECT_EQ(reply.header("Connection"), "close");
            EXPECT_TRUE(client.closed_by_peer(test::DEFAULT_WAIT));
        }
        // No case may turn the tone on or leave a stream receiver subscribed, including the cases
        // that succeed.
        EXPECT_FALSE(service.state().tone->is_on());
        EXPECT_EQ(service.publisher().receiver_count(), 0u);
    }
}

// The keys are: one with an extra trailing character, one with its padding dropped, one with
// non-base64 characters, an empty one, and one with the same text twice. Each must get the same
// 400 text with no receiver subscribed. A last client with the default headers shows that the
// service still upgrades a good handshake.
TEST(RequestGuard, HandshakeKeysAreCheckedBeforeAReceiverIsSubscribed) {
    test::RunningService service;
    const char* keys[] = {"dGhlIHNhbXBsZSBub25jZQ==x", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25j!!==", "",
                          "dGhlIHNhbXBsZSBub25jZQ==dGhlIHNhbXBsZSBub25jZQ=="};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        // Replacing the key rather than adding one keeps a single Sec-WebSocket-Key header, so the
        // refusal concerns its value alone.
        const auto headers = test::with_header(
            test::without_header(test::websocket_request_headers(), "Sec-WebSocket-Key"), "Sec-WebSocket-Key", key);
        test::WsClient client(service.port(), WS_TARGET, headers);
        const HttpReply& reply = client.handshake_reply();
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.body, "`Sec-WebSocket-Key` header did not hold 16 bytes of base64");
        EXPECT_EQ(service.publisher().receiver_count(), 0u);
    }
    test::WsClient accepted(service.port(), WS_TARGET);
    EXPECT_EQ(accepted.handshake_reply().status, 101u);
}

TEST(RequestGuard, NoAnswerNamesTheServerSoftware) {
    test::RunningService service;
    test::WsClient stream(service.port(), WS_TARGET);
    // Stopping on a failed upgrade keeps the header check from passing on a reply that is not the
    // upgrade.
    ASSERT_EQ(stream.handshake_reply().status, 101u);
    EXPECT_EQ(stream.handshake_reply().count("Server"), 0u);
    // The targets cover the page, health, the QR image, an unknown route and the token-checked
    // clock, so refusals are checked as well as successes.
    for (const std::string& target :
         {std::string("/"), std::string("/health"), std::string("/qr.svg"), std::string("/missing"), CLOCK_TARGET}) {
        EXPECT_EQ(http_request(service.port(), "GET", target).count("Server"), 0u) << target;
    }
}

}  // namespace
}  // namespace velmora
