// The WebSocket audio stream over a real loopback connection to the in-process service,
// with the test driving the hub.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/chunk.hpp"
#include "audio/pcm_format.hpp"
#include "support/net_client.hpp"
#include "support/numbered_chunk.hpp"
#include "support/timing_messages.hpp"
#include "unit/web/support/service_fixture.hpp"
#include "web/stream_upgrade.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::HeaderList;
using test::WsClient;
using test::WsFrame;

// Every successful handshake below presents this token; the refusal cases derive wrong ones from
// it.
const std::string TOKEN = test::TEST_TOKEN;

// Expected refusal bodies, compared byte for byte with the server's replies.
constexpr const char* MISSING = "Failed to deserialize query string: missing field `token`";
constexpr const char* DUPLICATE = "Failed to deserialize query string: duplicate field `token`";
constexpr const char* NO_CONNECTION = "Connection header did not include 'upgrade'";
constexpr const char* NO_UPGRADE = "`Upgrade` header did not include 'websocket'";
constexpr const char* NO_VERSION = "`Sec-WebSocket-Version` header did not include '13'";
constexpr const char* NO_KEY = "`Sec-WebSocket-Key` header missing";
constexpr const char* BAD_TIMING =
    "Failed to deserialize query string: invalid value for field `timing`, expected 0 or 1";
constexpr const char* DUPLICATE_TIMING = "Failed to deserialize query string: duplicate field `timing`";

// Builds a CHUNK_BYTES chunk from the test helper, so each published chunk can be matched against
// the frame that carries it.
PcmChunk numbered_chunk(std::uint32_t number) { return test::numbered_chunk(number, CHUNK_BYTES); }

// Views the chunk's bytes as a string so they compare directly with a frame payload.
std::string as_text(const PcmChunk& chunk) { return {reinterpret_cast<const char*>(chunk->data()), chunk->size()}; }

// Waits (bounded) until the hub has `count` receivers.
bool wait_for_receivers(const HubPublisher& hub, std::size_t count, std::chrono::seconds limit = 20s) {
    // Polls every 5 ms and returns false once the deadline passes instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (hub.receiver_count() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void expect_format_frame(WsClient& client) {
    // Reports the handshake status and body if the upgrade failed. ASSERT here only leaves this
    // helper, so callers check HasFatalFailure before going on.
    ASSERT_TRUE(client.open()) << client.handshake_reply().status << " " << client.handshake_reply().body;
    const auto frame = client.read_frame();
    ASSERT_TRUE(frame);
    // The format message must be one final, unmasked text frame (opcode 1). Its 82 bytes fit the
    // 7-bit length field, hence the 2-byte header.
    EXPECT_TRUE(frame->fin);
    EXPECT_EQ(frame->opcode, 1);
    EXPECT_FALSE(frame->masked);
    EXPECT_EQ(frame->header_bytes, 2u);
    EXPECT_EQ(frame->payload.size(), 82u);
    EXPECT_EQ(frame->payload, FORMAT_MESSAGE);
}

void expect_chunk_frame(WsClient& client, const PcmChunk& chunk) {
    const auto frame = client.read_frame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->fin);
    // Chunks travel as binary frames (opcode 2). A 4-byte header means the length went into the
    // 16-bit extended field, which is used only for payloads of 126 to 65535 bytes.
    EXPECT_EQ(frame->opcode, 2);
    EXPECT_FALSE(frame->masked);
    EXPECT_EQ(frame->header_bytes, 4u) << "16-bit extended length";
    EXPECT_TRUE(frame->payload == as_text(chunk));
}

// The frames of the next chunk for a timing client: its timing message, then the chunk.
std::optional<test::TimingFields> expect_timed_chunk_frames(WsClient& client, const PcmChunk& chunk) {
    // Uses EXPECT and returns nullopt rather than ASSERT, because gtest's ASSERT macros only
    // compile in functions that return void.
    const auto frame = client.read_frame();
    EXPECT_TRUE(frame);
    if (!frame) {
        return std::nullopt;
    }
    EXPECT_TRUE(frame->fin);
    EXPECT_EQ(frame->opcode, 1);
    EXPECT_FALSE(frame->masked);
    EXPECT_EQ(frame->header_bytes, 2u);
    const auto fields = test::parse_timing_message(frame->payload);
    EXPECT_TRUE(fields) << frame->payload;
    // The chunk frame must come right after the timing message; any other frame in between fails
    // here.
    expect_chunk_frame(client, chunk);
    return fields;
}

// The chunk frames among `frames` (what follows the format message), checked to alternate with
// timing messages of consecutive positions when `timing`. A cut connection may leave a timing
// message last.
std::vector<WsFrame> chunk_frames(const std::vector<WsFrame>& frames, bool timing) {
    std::vector<WsFrame> chunks;
    std::optional<std::uint64_t> last_position;
    // With timing on, even indices are timing messages; each must parse and carry the previous
    // position plus one. An unparsable message resets last_position, so the next message is not
    // compared with a stale value.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (timing && i % 2 == 0) {
            EXPECT_EQ(frames[i].opcode, 1) << i;
            const auto fields = test::parse_timing_message(frames[i].payload);
            EXPECT_TRUE(fields) << i << ": " << frames[i].payload;
            if (fields && last_position) {
                EXPECT_EQ(fields->chunk, *last_position + 1) << i;
            }
            last_position = fields ? std::optional(fields->chunk) : std::nullopt;
            continue;
        }
        // Every other frame must be binary and is collected for the caller's prefix check.
        EXPECT_EQ(frames[i].opcode, 2) << i;
        chunks.push_back(frames[i]);
    }
    return chunks;
}

// One handshake attempt and the refusal it must get.
struct RefusalCase {
    const char* name;
    std::string target;
    HeaderList headers;
    unsigned status;
    const char* body;
};

// The cases show the checking order. The token and timing fields of the query come first, and bad
// headers do not change that answer. The upgrade headers come next, one by one. The token value
// comes last, refused with 401 and an empty body, so a wrong token with a bad Upgrade header gets
// the header refusal.
TEST(StreamService, RefusalsInOrder) {
    test::RunningService service;
    const HeaderList good = test::websocket_request_headers();
    const std::string right = "/ws?token=" + TOKEN;
    // In the last case '+' decodes to a space, so the presented token has a leading space and
    // fails as a different value.
    const RefusalCase cases[] = {
        {"no query", "/ws", good, 400, MISSING},
        {"other fields only", "/ws?Token=" + TOKEN + "&tok=1", good, 400, MISSING},
        {"no token, not a WebSocket request", "/ws?x=1", {}, 400, MISSING},
        {"token twice", right + "&token=" + TOKEN, good, 400, DUPLICATE},
        {"token twice, bad headers", "/ws?token=a&token=b", {}, 400, DUPLICATE},
        {"ordinary browser visit", right, {{"Accept", "text/html"}}, 400, NO_CONNECTION},
        {"Connection keep-alive", right, test::with_header(good, "Connection", "keep-alive"), 400, NO_CONNECTION},
        {"no Upgrade", right, test::without_header(good, "Upgrade"), 400, NO_UPGRADE},
        {"Upgrade h2c, wrong token", "/ws?token=nope", test::with_header(good, "Upgrade", "h2c"), 400, NO_UPGRADE},
        {"version 8", right, test::with_header(good, "Sec-WebSocket-Version", "8"), 400, NO_VERSION},
        {"no key", right, test::without_header(good, "Sec-WebSocket-Key"), 400, NO_KEY},
        {"timing neither 0 nor 1", right + "&timing=2", good, 400, BAD_TIMING},
        {"timing twice", right + "&timing=1&timing=1", good, 400, DUPLICATE_TIMING},
        {"bad timing, bad headers", right + "&timing=yes", {}, 400, BAD_TIMING},
        {"timing, wrong token", "/ws?timing=1&token=nope", good, 401, ""},
        {"token in other letter case", "/ws?token=aBCdEfGhIjKlMnOpQrStUv12", good, 401, ""},
        {"token with an extra character", right + "x", good, 401, ""},
        {"token one short", "/ws?token=" + TOKEN.substr(1), good, 401, ""},
        {"empty token", "/ws?token=", good, 401, ""},
        {"token with a space", "/ws?token=+" + TOKEN, good, 401, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient client(service.port(), c.target, c.headers);
        const auto& reply = client.handshake_reply();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        // Only 400 replies carry a plain-text Content-Type. Content-Length always matches the
        // body, so it is 0 for the 401 replies.
        EXPECT_EQ(reply.header("Content-Type"),
                  c.status == 400 ? std::optional<std::string>("text/plain; charset=utf-8") : std::nullopt);
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(std::string_view(c.body).size()));
    }
    // Checked after all attempts: no refused handshake left a receiver in the hub.
    EXPECT_EQ(service.publisher().receiver_count(), 0u) << "no refused request subscribes";
}

TEST(StreamService, Http10CannotSwitch) {
    test::RunningService service;
    // A raw TCP client is needed so the request line can say HTTP/1.0. The headers are otherwise
    // valid, so the reply is 426 rather than 400.
    test::TcpClient client(service.port());
    client.write(test::format_request("GET", "/ws?token=" + TOKEN, test::websocket_request_headers(), {}, "HTTP/1.0"));
    const auto reply = client.read_response();
    EXPECT_EQ(reply.status, 426u);
    EXPECT_EQ(reply.body, "WebSocket request couldn't be upgraded since no upgrade state was present");
    EXPECT_EQ(service.publisher().receiver_count(), 0u);
}

TEST(StreamService, HandshakeAnswer) {
    test::RunningService service;
    auto headers = test::websocket_request_headers();
    // Valid headers in a looser form: Connection lists several tokens, and Upgrade differs in
    // letter case.
    headers = test::with_header(headers, "Connection", "keep-alive, Upgrade");
    headers = test::with_header(headers, "Upgrade", "WebSocket");
    headers = test::with_header(headers, "Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits");
    headers = test::with_header(headers, "Sec-WebSocket-Protocol", "audio, chat");
    WsClient client(service.port(), "/ws?token=" + TOKEN, headers);
    const auto& reply = client.handshake_reply();
    ASSERT_EQ(reply.status, 101u);
    // The accept value is the standard derivation from the request's Sec-WebSocket-Key: SHA-1 over
    // the key plus the WebSocket GUID, base64-encoded.
    EXPECT_EQ(reply.header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Offered extensions and subprotocols are not echoed, so the stream runs with no compression
    // and no subprotocol.
    EXPECT_EQ(reply.count("Sec-WebSocket-Extensions"), 0u);
    EXPECT_EQ(reply.count("Sec-WebSocket-Protocol"), 0u);
    expect_format_frame(client);
}

TEST(StreamService, TokenMayComeEncodedAmongOtherFields) {
    test::RunningService service;
    // %41 is 'A', the token's first character.
    for (const std::string& target :
         {"/ws?app=1&token=" + TOKEN + "&v=2", "/ws?token=%41" + TOKEN.substr(1), "/ws?%74oken=" + TOKEN}) {
        SCOPED_TRACE(target);
        WsClient client(service.port(), target);
        expect_format_frame(client);
    }
}

TEST(StreamService, FormatFirstThenNothingWithoutAudio) {
    test::RunningService service;
    WsClient client(service.port(), "/ws?token=" + TOKEN);
    expect_format_frame(client);
    // With nothing published, the read must time out after 300 ms instead of yielding a frame.
    EXPECT_THROW(client.read_frame(300ms), test::TimeoutError);
}

TEST(StreamService, TwoReceiversGetTheSameChunksInOrder) {
    test::RunningService service;
    WsClient first(service.port(), "/ws?token=" + TOKEN);
    WsClient second(service.port(), "/ws?token=" + TOKEN);
    expect_format_frame(first);
    expect_format_frame(second);
    ASSERT_EQ(service.publisher().receiver_count(), 2u);

    std::vector<PcmChunk> chunks;
    // All 40 chunks are published before either client reads, so the server must hold them for
    // each receiver.
    for (std::uint32_t i = 0; i < 40; ++i) {
        chunks.push_back(numbered_chunk(i));
        service.publisher().publish(chunks.back());
    }
    for (const auto& chunk : chunks) {
        expect_chunk_frame(first, chunk);
        // Reads alternate between the clients; each must see every chunk in publish order.
        expect_chunk_frame(second, chunk);
    }
}

// A client that asks for timing gets the same chunks as any other, each after a text message
// with its position in the hub's stream and the clock as it was published; `timing=0` is the
// plain stream.
TEST(StreamService, ATimingClientGetsEachChunkAfterItsTimingMessage) {
    test::RunningService service;
    WsClient plain(service.port(), "/ws?token=" + TOKEN);
    WsClient untimed(service.port(), "/ws?timing=0&token=" + TOKEN);
    WsClient timed(service.port(), "/ws?token=" + TOKEN + "&timing=1");
    for (WsClient* client : {&plain, &untimed, &timed}) {
        expect_format_frame(*client);
    }
    ASSERT_EQ(service.publisher().receiver_count(), 3u);

    struct Published {
        PcmChunk chunk;
        std::uint64_t before_us;
        std::uint64_t after_us;
    };
    std::vector<Published> published;
    for (std::uint32_t i = 0; i < 40; ++i) {
        if (i == 20) {
            std::this_thread::sleep_for(30ms);  // a pause of the source
        }
        // before_us and after_us bracket the publish call, and the server's timing clock must fall
        // between them.
        Published p{numbered_chunk(i), test::steady_now_us(), 0};
        service.publisher().publish(p.chunk);
        p.after_us = test::steady_now_us();
        published.push_back(std::move(p));
    }
    std::optional<test::TimingFields> first;
    for (std::size_t i = 0; i < published.size(); ++i) {
        SCOPED_TRACE(i);
        expect_chunk_frame(plain, published[i].chunk);
        expect_chunk_frame(untimed, published[i].chunk);
        const auto fields = expect_timed_chunk_frames(timed, published[i].chunk);
        ASSERT_TRUE(fields);
        if (!first) {
            // Positions count within the hub's stream, so only the offset from the first one is
            // checked: chunk i carries first + i, across the 30 ms pause as well.
            first = fields;
        }
        EXPECT_EQ(fields->chunk, first->chunk + i);
        // The clock must lie within the publish call, so it is taken when the chunk is published,
        // not when it is later sent.
        EXPECT_GE(fields->clock_us, published[i].before_us);
        EXPECT_LE(fields->clock_us, published[i].after_us);
    }
    EXPECT_THROW(plain.read_frame(300ms), test::TimeoutError) << "nothing more for the plain client";
    EXPECT_THROW(timed.read_frame(300ms), test::TimeoutError) << "no message of its own for the timing client";
}

TEST(StreamService, FramesFromTheClientAreIgnored) {
    test::RunningService service;
    WsClient client(service.port(), "/ws?token=" + TOKEN);
    expect_format_frame(client);
    // Sends a text frame, a 70000-byte binary frame (too long for the 16-bit length), a ping
    // (opcode 9), and a close frame (opcode 8) with a two-byte payload.
    client.send_frame(1, "hello");
    client.send_frame(2, std::string(70000, 'x'));
    client.send_frame(9, "ping?");
    client.send_frame(8, "\x03\xe8");
    // The server still streams: the next frame is the next chunk, not a pong or a close.
    const auto chunk = numbered_chunk(7);
    service.publisher().publish(chunk);
    expect_chunk_frame(client, chunk);
}

TEST(StreamService, ReceiverOfAGoneClientIsReleasedOnceSendsFail) {
    test::RunningService service;
    {
        // Leaving this scope destroys the client and ends its connection.
        WsClient client(service.port(), "/ws?token=" + TOKEN);
        expect_format_frame(client);
    }
    EXPECT_EQ(service.publisher().receiver_count(), 1u) << "noticed only when a send fails";
    // Sending into a closed connection fails within a few chunks.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Publishes one chunk every 20 ms until the hub drops the receiver. The 20 s bound makes a
    // kept receiver fail the test instead of hanging it.
    while (service.publisher().receiver_count() != 0 && std::chrono::steady_clock::now() < deadline) {
        service.publisher().publish(numbered_chunk(1));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(service.publisher().receiver_count(), 0u);
}

// A client that stops reading for a while (less than the hub holds) gets everything once it
// reads again: the frames that piled up leave together and are cut at arbitrary bytes by the
// full socket, yet arrive whole, in order, one frame per chunk (after its timing message for a
// timing client).
TEST(StreamService, AReaderThatFellBehindGetsEveryChunkInOrder) {
    // Each mode runs against a fresh service, so receiver counts and stream positions start over.
    for (const bool timing : {false, true}) {
        SCOPED_TRACE(timing ? "timing" : "plain");
        test::RunningService service;
        WsClient client(service.port(), "/ws?token=" + TOKEN + (timing ? "&timing=1" : ""),
                        test::websocket_request_headers(), 4096);
        expect_format_frame(client);
        // Catches an ASSERT failure inside the helper, which only returned from the helper and not
        // from this test.
        if (HasFatalFailure()) {
            return;
        }
        // Eight chunks short of HUB_CAPACITY, so the backlog stays within what the hub holds and
        // no chunk may be dropped.
        constexpr std::uint32_t COUNT = HUB_CAPACITY - 8;
        std::vector<PcmChunk> chunks;
        for (std::uint32_t i = 0; i < COUNT; ++i) {
            chunks.push_back(numbered_chunk(i));
            service.publisher().publish(chunks.back());
        }
        std::optional<std::uint64_t> last_position;
        // Only consecutive positions are checked here; the first position may be any value.
        const auto expect_next = [&](const PcmChunk& chunk) {
            if (!timing) {
                expect_chunk_frame(client, chunk);
                return;
            }
            const auto fields = expect_timed_chunk_frames(client, chunk);
            ASSERT_TRUE(fields);
            if (last_position) {
                EXPECT_EQ(fields->chunk, *last_position + 1);
            }
            last_position = fields->chunk;
        };
        for (const PcmChunk& chunk : chunks) {
            expect_next(chunk);
            if (HasFatalFailure()) {
                return;
            }
        }
        // A further chunk that still arrives after the backlog, with the receiver still counted,
        // shows the slow reader caught up and was not dropped.
        const auto after = numbered_chunk(COUNT);
        service.publisher().publish(after);
        expect_next(after);
        EXPECT_EQ(service.publisher().receiver_count(), 1u);
    }
}

TEST(StreamService, StalledReceiverIsDroppedWhileAHealthyOneGetsEverything) {
    // A timing client stalls and is dropped by the same rule, its timing messages aside.
    for (const bool timing : {false, true}) {
        SCOPED_TRACE(timing ? "timing" : "plain");
        test::RunningService service;
        WsClient healthy(service.port(), "/ws?token=" + TOKEN);
        expect_format_frame(healthy);
        // This client completes the handshake but never reads, not even the format message.
        WsClient stalled(service.port(), "/ws?token=" + TOKEN + (timing ? "&timing=1" : ""),
                         test::websocket_request_headers(), 4096);
        ASSERT_TRUE(stalled.open());
        ASSERT_EQ(service.publisher().receiver_count(), 2u);

        // Far more than the hub holds and the socket buffers take, in step with the healthy reader.
        constexpr std::uint32_t COUNT = 600;
        std::vector<PcmChunk> chunks;
        for (std::uint32_t i = 0; i < COUNT; ++i) {
            chunks.push_back(numbered_chunk(i));
            service.publisher().publish(chunks.back());
            // Reading each chunk right after it is published keeps the healthy client in step, so
            // only the stalled one falls behind.
            expect_chunk_frame(healthy, chunks.back());
            if (HasFatalFailure()) {
                return;
            }
        }

        // The stalled receiver must be dropped while the healthy one stays. Polling allows for the
        // drop landing after the last publish.
        ASSERT_TRUE(wait_for_receivers(service.publisher(), 1)) << "the stalled receiver was kept";
        // What reached the stalled client: the format message and a gapless prefix of the
        // chunks, then the end of the connection without a close frame.
        const auto frames = test::whole_ws_frames(stalled.tcp().read_to_end(20'000ms));
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].payload, FORMAT_MESSAGE);
        // Frames after the format message are separated into timing messages and chunks. There
        // must be fewer chunks than were published, and they must match the published ones from
        // the first onward with no gap.
        const auto received = chunk_frames(std::vector<WsFrame>(frames.begin() + 1, frames.end()), timing);
        ASSERT_LT(received.size(), COUNT);
        for (std::size_t i = 0; i < received.size(); ++i) {
            ASSERT_TRUE(received[i].payload == as_text(chunks[i])) << i;
        }

        // The healthy receiver is still served.
        const auto after = numbered_chunk(COUNT);
        service.publisher().publish(after);
        expect_chunk_frame(healthy, after);
    }
}

}  // namespace
}  // namespace velmora
