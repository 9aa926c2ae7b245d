// The local web service of the real velmora-sender, over 127.0.0.1.

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "support/net_client.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::http_request;
using test::SenderProcess;
using test::WsClient;

// The exact text frame the sender must send first on every stream: 48 kHz stereo f32 in 20 ms
// chunks.
constexpr const char* FORMAT = R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20})";
// 20 ms at 48 kHz is 960 frames; times 2 channels times 4 bytes, that is 7680 bytes.
constexpr std::size_t CHUNK_BYTES = 7680;

std::string stream_target(const std::string& token) { return "/ws?token=" + token; }

// ASSERTs in a void helper end only this helper, so the calling test goes on after a failed
// handshake.
void expect_format_first(WsClient& client) {
    ASSERT_EQ(client.handshake_reply().status, 101u) << client.handshake_reply().body;
    const auto frame = client.read_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, 1);
    EXPECT_TRUE(frame->fin);
    EXPECT_FALSE(frame->masked);
    EXPECT_EQ(frame->payload, FORMAT);
}

// The next audio frame; fails the test if it is anything else.
std::string next_chunk(WsClient& client) {
    // EXPECT rather than ASSERT, so the helper can still return an empty string, which the
    // caller's size check then fails on.
    const auto frame = client.read_frame();
    EXPECT_TRUE(frame);
    if (!frame) {
        return {};
    }
    EXPECT_EQ(frame->opcode, 2);
    EXPECT_TRUE(frame->fin);
    EXPECT_FALSE(frame->masked);
    // A 7680-byte payload needs the 16-bit extended length, so an unmasked server frame's header
    // is exactly 4 bytes.
    EXPECT_EQ(frame->header_bytes, 4u);
    EXPECT_EQ(frame->payload.size(), CHUNK_BYTES);
    return frame->payload;
}

// Frame f, channel c of interleaved f32 stereo lies at byte f*8 + c*4; for example, frame 2
// channel 1 is at byte 20.
float sample(const std::string& chunk, std::size_t frame, std::size_t channel) {
    float value;
    std::memcpy(&value, chunk.data() + frame * 8 + channel * 4, sizeof value);
    return value;
}

class SilentSender : public ::testing::Test {
protected:
    // Standard input is /dev/null: the stdin source stops at once and only the test tone
    // can put audio into the stream.
    SenderProcess sender{{"--no-gui", "--input", "stdin", "--port", "0"}};
    // Filled by SetUp from the sender's ready lines.
    std::uint16_t port = 0;
    std::string token;

    void SetUp() override {
        const auto& ready = sender.wait_ready();
        port = ready.port;
        token = ready.token;
        ASSERT_NE(port, 0);
        // A 24-character token is expected; the refusal cases build wrong tokens from it.
        ASSERT_EQ(token.size(), 24u);
        // The stdin source stops on a thread of its own, which a busy machine may run only
        // after the ready lines: wait (bounded) until its stop is on record.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls /health every 20 ms for at most 20 s. If the note never appears, the loop just
        // ends and the tests fail on their own checks.
        while (http_request(port, "GET", "/health").body.find("stdin stopped") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

TEST_F(SilentSender, RoutesAnswer) {
    const struct {
        const char* method;
        const char* target;
        unsigned status;
        const char* content_type;
        const char* allow;
    } cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8", nullptr},
        {"GET", "/qr.svg", 200, "image/svg+xml; charset=utf-8", nullptr},
        {"GET", "/health", 200, "application/json", nullptr},
        {"HEAD", "/", 200, "text/html; charset=utf-8", nullptr},
        {"GET", "/health/", 404, nullptr, nullptr},
        {"GET", "/favicon.ico", 404, nullptr, nullptr},
        {"POST", "/health", 405, nullptr, "GET,HEAD"},
        {"GET", "/test-tone/on", 405, nullptr, "POST"},
        {"GET", "/ws", 400, "text/plain; charset=utf-8", nullptr},
    };
    // An absent Content-Type or Allow header compares as "(none)", so absence is checked as
    // strictly as a present value.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto reply = http_request(port, c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Type").value_or("(none)"), c.content_type ? c.content_type : "(none)");
        EXPECT_EQ(reply.header("Allow").value_or("(none)"), c.allow ? c.allow : "(none)");
        // HEAD must give GET's headers, including a nonzero Content-Length, but no body.
        if (std::string_view(c.method) == "HEAD") {
            EXPECT_TRUE(reply.body.empty());
            EXPECT_NE(reply.header("Content-Length").value_or("0"), "0");
        }
    }
}

TEST_F(SilentSender, PageAndHealthShowTheStoppedInput) {
    const auto page = http_request(port, "GET", "/").body;
    // Checks the page's fixed start and end, and that it embeds the printed payload and the same
    // SVG that /qr.svg serves.
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"ko\">\n"));
    EXPECT_TRUE(page.ends_with("  </main>\n</body>\n</html>"));
    EXPECT_NE(page.find("<code>" + sender.ready().payload + "</code>"), std::string::npos);
    const auto svg = http_request(port, "GET", "/qr.svg").body;
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(page.find("    <div class=\"qr\">" + svg + "</div>\n"), std::string::npos);
    EXPECT_NE(page.find("    <p class=\"warn\">캡처 중지됨 · 0 frames · stdin stopped: early eof · peak 0.000</p>"
                        "<p>이전 PC Velmora Sender가 남아 있을 수 있습니다."),
              std::string::npos);
    EXPECT_NE(page.find("    <code>stdin stopped: early eof</code>\n"), std::string::npos);

    // The whole health JSON must match byte for byte, member order included, with zero counters
    // since no audio ever arrived.
    EXPECT_EQ(http_request(port, "GET", "/health").body,
              R"({"status":"ok","codec":"pcm_f32le","sample_rate":48000,"channels":2,"chunk_ms":20,)"
              R"("audio_source":"stdin","audio_source_running":false,"audio_frames":0,"audio_bytes":0,)"
              R"("audio_peak_level":0.0,"audio_rms_level":0.0,"last_audio_error":"stdin stopped: early eof"})");
}

TEST_F(SilentSender, StreamRefusals) {
    const struct {
        std::string target;
        test::HeaderList headers;
        unsigned status;
        std::string body;
    } cases[] = {
        {"/ws", test::websocket_request_headers(), 400, "Failed to deserialize query string: missing field `token`"},
        {stream_target(token) + "&token=" + token, test::websocket_request_headers(), 400,
         "Failed to deserialize query string: duplicate field `token`"},
        {stream_target(token), {}, 400, "Connection header did not include 'upgrade'"},
        {"/ws?token=" + token + "0", test::websocket_request_headers(), 401, ""},
    };
    // Each case makes its own upgrade attempt and compares the status and the exact body; a token
    // with one extra character gets 401 with an empty body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        WsClient client(port, c.target, c.headers);
        EXPECT_EQ(client.handshake_reply().status, c.status);
        EXPECT_EQ(client.handshake_reply().body, c.body);
    }
}

TEST_F(SilentSender, TestToneStreamsToEveryReceiver) {
    WsClient first(port, stream_target(token));
    // The extra query parameter on the second receiver must not affect acceptance.
    WsClient second(port, "/ws?app=velmora&token=" + token);
    expect_format_first(first);
    expect_format_first(second);
    // A 200 ms read that times out shows that no audio follows the format while the stopped stdin
    // source is the only input.
    EXPECT_THROW(first.read_frame(200ms), test::TimeoutError) << "no audio before the tone is on";

    const auto on = http_request(port, "POST", "/test-tone/on");
    // Switching the tone answers with a 303 redirect back to the page.
    ASSERT_EQ(on.status, 303u);
    EXPECT_EQ(on.header("Location"), "/");
    EXPECT_NE(http_request(port, "GET", "/").body.find("송신 테스트톤 켜짐"), std::string::npos);

    float loudest = 0.0f;
    // 25 chunks of 20 ms is half a second of tone, and both receivers must get identical bytes.
    for (int i = 0; i < 25; ++i) {
        const auto a = next_chunk(first);
        const auto b = next_chunk(second);
        ASSERT_EQ(a.size(), CHUNK_BYTES);
        ASSERT_TRUE(a == b) << "chunk " << i << " differs between the receivers";
        // Each chunk holds 960 frames; identical left and right samples show the tone is the same
        // on both channels.
        for (std::size_t frame = 0; frame < 960; ++frame) {
            ASSERT_EQ(sample(a, frame, 0), sample(a, frame, 1)) << "both channels carry the tone";
            loudest = std::max(loudest, std::abs(sample(a, frame, 0)));
        }
    }
    // The tone's peak must lie between 0.1 and 0.2: clearly audible, but well below full scale.
    EXPECT_GT(loudest, 0.1f);
    EXPECT_LE(loudest, 0.2f);

    ASSERT_EQ(http_request(port, "POST", "/test-tone/off").status, 303u);
    // Whatever was already under way drains; then the stream falls silent.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool silent = false;
    // Keeps reading until one read waits 500 ms without a frame, within 10 s; frames still under
    // way are consumed by this loop.
    while (!silent && std::chrono::steady_clock::now() < deadline) {
        try {
            first.read_frame(500ms);
        } catch (const test::TimeoutError&) {
            silent = true;
        }
    }
    EXPECT_TRUE(silent);
}

TEST(MockSender, StreamsTheMockTone) {
    // The mock source needs no tone switch: audio chunks follow the format frame right away.
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    WsClient client(ready.port, stream_target(ready.token));
    expect_format_first(client);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(next_chunk(client).size(), CHUNK_BYTES);
    }
    const auto page = http_request(ready.port, "GET", "/").body;
    EXPECT_NE(page.find("<p class=\"ok\">캡처 실행 중 · "), std::string::npos);
}

}  // namespace
}  // namespace velmora
