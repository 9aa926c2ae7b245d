// What listeners that play in step use of the real velmora-sender, over 127.0.0.1: its clock
// (/clock) and the timing of each chunk (/ws?timing=1). The test reads the same steady clock
// as the sender (one machine: CLOCK_MONOTONIC), so every time the sender tells must lie between
// the test's own readings around it. The Windows programs tell another clock, the performance
// counter, so these cases stay with the Linux programs.

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/support/fifo_writer.hpp"
#include "e2e/support/sender_process.hpp"
#include "support/net_client.hpp"
#include "support/temp_dir.hpp"
#include "support/timing_messages.hpp"

namespace velmora::test {
namespace {

constexpr std::size_t CHUNK_BYTES = 7680;

TEST(SenderClock, AnswersItsSteadyClockAsTheAnswerIsMade) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    const std::string target = "/clock?token=" + ready.token;

    std::uint64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t before = steady_now_us();
        const HttpReply reply = http_request(ready.port, "GET", target);
        const std::uint64_t after = steady_now_us();
        ASSERT_EQ(reply.status, 200u) << reply.body;
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.header("Cache-Control"), "no-store");
        const auto clock = parse_clock_answer(reply.body);
        ASSERT_TRUE(clock) << reply.body;
        EXPECT_GE(*clock, before);
        EXPECT_LE(*clock, after);
        EXPECT_GT(*clock, last);
        last = *clock;
    }

    TcpClient client(ready.port);
    client.write(format_request("HEAD", target, {}));
    const HttpReply head = client.read_response(true);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("Content-Type"), "application/json");
    EXPECT_EQ(head.header("Cache-Control"), "no-store");
    EXPECT_TRUE(head.body.empty());
}

// The clock answers exactly whom the stream answers: the token and the Host and Origin rule.
TEST(SenderClock, RefusesWhomTheStreamRefuses) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    const std::string token = ready.token;
    const struct {
        const char* name;
        std::string query;
        HeaderList headers;
        unsigned clock;
        unsigned stream;
        std::string body;
    } cases[] = {
        {"no token", "", {}, 400, 400, "Failed to deserialize query string: missing field `token`"},
        {"token twice",
         "?token=" + token + "&token=" + token,
         {},
         400,
         400,
         "Failed to deserialize query string: duplicate field `token`"},
        {"wrong token", "?token=" + token + "0", {}, 401, 401, ""},
        {"foreign Host",
         "?token=" + token,
         {{"Host", "evil.example"}},
         421,
         421,
         "Host \"evil.example\" is not a name of this computer\n"},
        {"foreign Origin",
         "?token=" + token,
         {{"Origin", "http://evil.example"}},
         403,
         403,
         "Origin \"http://evil.example\" may not use this service\n"},
        {"native client", "?token=" + token, {{"Origin", "null"}}, 200, 101, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderList ws_headers = websocket_request_headers();
        for (const auto& [name, value] : c.headers) {
            ws_headers = with_header(std::move(ws_headers), name, value);
        }
        WsClient stream(ready.port, "/ws" + c.query, ws_headers);
        EXPECT_EQ(stream.handshake_reply().status, c.stream);
        const HttpReply clock = http_request(ready.port, "GET", "/clock" + c.query, c.headers);
        EXPECT_EQ(clock.status, c.clock);
        if (c.clock != 200) {
            EXPECT_EQ(clock.body, c.body);
            EXPECT_EQ(stream.handshake_reply().body, c.body);
        }
    }
}

// Raw PCM whose every 4-byte group is the chunk's number and the group's place, so that no two
// chunks are alike.
std::string numbered_blocks(std::uint32_t first, std::uint32_t count) {
    std::string bytes;
    for (std::uint32_t chunk = first; chunk < first + count; ++chunk) {
        for (std::uint32_t place = 0; place < CHUNK_BYTES / 4; ++place) {
            const std::uint32_t word = chunk << 16 | place;
            bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
        }
    }
    return bytes;
}

struct TimedChunk {
    TimingFields timing;
    std::string payload;
};

// Two listeners on one sender, one plain and one with timing=1, fed through a capture command
// that passes on what the test writes, in two bursts with a pause between them.
TEST(ChunkTiming, ATimingClientGetsThePlainStreamWithEachChunksTiming) {
    TempDir dir;
    const auto fifo = dir.path() / "pcm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SenderProcess sender({"--no-gui", "--port", "0", "--capture-command", "cat " + fifo.string()});
    const auto& ready = sender.wait_ready();
    const int writer = open_fifo_writer(fifo);
    ASSERT_GE(writer, 0);

    WsClient plain(ready.port, "/ws?token=" + ready.token);
    WsClient timed(ready.port, "/ws?token=" + ready.token + "&timing=1");
    for (WsClient* client : {&plain, &timed}) {
        ASSERT_EQ(client->handshake_reply().status, 101u);
        const auto format = client->read_frame();
        ASSERT_TRUE(format);
        EXPECT_EQ(format->opcode, 1);
    }

    constexpr std::uint32_t BURST = 10;
    std::string plain_stream;
    std::string timed_stream;  // the chunks alone
    std::vector<TimedChunk> timed_chunks;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;  // of each chunk's burst
    for (std::uint32_t burst = 0; burst < 2; ++burst) {
        const std::uint64_t before = steady_now_us();
        const std::string input = numbered_blocks(burst * BURST, BURST);
        ASSERT_EQ(::write(writer, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        for (std::uint32_t i = 0; i < BURST; ++i) {
            const auto chunk = plain.read_frame();
            ASSERT_TRUE(chunk);
            ASSERT_EQ(chunk->opcode, 2);
            plain_stream += chunk->payload;

            const auto message = timed.read_frame();
            ASSERT_TRUE(message);
            ASSERT_EQ(message->opcode, 1) << "a timing message before every chunk";
            const auto timing = parse_timing_message(message->payload);
            ASSERT_TRUE(timing) << message->payload;
            const auto timed_chunk = timed.read_frame();
            ASSERT_TRUE(timed_chunk);
            ASSERT_EQ(timed_chunk->opcode, 2) << "exactly one timing message per chunk";
            timed_stream += timed_chunk->payload;
            timed_chunks.push_back({*timing, timed_chunk->payload});
        }
        const std::uint64_t after = steady_now_us();
        windows.insert(windows.end(), BURST, {before, after});
    }
    ::close(writer);

    EXPECT_EQ(plain_stream.size(), 2 * BURST * CHUNK_BYTES);
    EXPECT_TRUE(timed_stream == plain_stream) << "the same chunks, byte for byte";
    EXPECT_TRUE(plain_stream == numbered_blocks(0, 2 * BURST)) << "the chunks the test wrote, in order";
    for (std::size_t i = 0; i < timed_chunks.size(); ++i) {
        SCOPED_TRACE(i);
        const TimingFields& timing = timed_chunks[i].timing;
        // The second burst's window begins after the first one's ends: the pause shows in the
        // clock, while the position goes on by one.
        EXPECT_GE(timing.clock_us, windows[i].first);
        EXPECT_LE(timing.clock_us, windows[i].second);
        if (i > 0) {
            EXPECT_EQ(timing.chunk, timed_chunks[i - 1].timing.chunk + 1);
            EXPECT_GE(timing.clock_us, timed_chunks[i - 1].timing.clock_us);
        }
    }
}

}  // namespace
}  // namespace velmora::test
