/*
 * Tests the listener's stream and clock clients against a service running in the test process.
 * Each client lives on its own io_context thread, and every call is started with block_on on that
 * thread's executor. So the coroutines from StreamClient::open, next_chunk and ClockClient::read
 * run where the client lives, while the test waits for their results. The tests publish chunks
 * through the service's publisher and check what the client reads: the bytes, the optional timing
 * stamps, the error for a torn chunk, a refused token, a closed port and a sender that has gone.
 */
#include "listen/stream_client.hpp"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "audio/sender_clock.hpp"
#include "core/block_on.hpp"
#include "listen/clock_client.hpp"
#include "support/numbered_chunk.hpp"
#include "support/test_platform.hpp"
#include "unit/web/support/service_fixture.hpp"

namespace velmora {
namespace {

// The client's own io_context on one thread, as velmora-listen runs it.
class ClientThread {
public:
    // Members are built in declaration order, so io_ and work_ exist before thread_ starts running
    // io_. The work guard keeps run() from returning while nothing is queued yet.
    ClientThread() : thread_([this] { io_.run(); }) {}
    ~ClientThread() {
        // Releasing the guard and stopping the context let run() return, so the join cannot hang.
        // The join comes last so no handler is still running when io_ is destroyed.
        work_.reset();
        io_.stop();
        thread_.join();
    }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

// The default token is the one the test service accepts; passing another token gives the refusal
// cases.
StreamAddress address_of(const test::RunningService& service, std::string token = test::TEST_TOKEN) {
    return StreamAddress{"127.0.0.1", service.port(), std::move(token)};
}

TEST(StreamClient, ReceivesTheChunksAsPublished) {
    test::RunningService service;
    ClientThread client_thread;
    // block_on runs the open coroutine on the client thread and blocks this thread until it yields
    // a result or an error.
    auto opened = block_on(client_thread.executor(), StreamClient::open(client_thread.executor(), address_of(service)));
    ASSERT_TRUE(opened) << opened.error().one_line();
    StreamClient client = std::move(opened).value();
    // The format is what open read from the sender's first message.
    EXPECT_EQ(client.format().codec, "pcm_f32le");
    EXPECT_EQ(client.format().chunk_ms, 20u);

    // 7680 bytes is 960 frames of two 4-byte floats, a whole chunk.
    const PcmChunk chunk = test::numbered_chunk(7, 7680);
    service.publisher().publish(chunk);
    const auto received = block_on(client_thread.executor(), client.next_chunk());
    ASSERT_TRUE(received) << received.error().one_line();
    ASSERT_EQ(received.value().size(), 7680u);
    EXPECT_EQ(std::memcmp(received.value().data(), chunk->data(), 7680), 0);

    // Torn frames would swap the channels from then on: such a message ends the stream.
    service.publisher().publish(test::numbered_chunk(8, 7681));
    // 7681 bytes leaves one byte past the last whole 8-byte frame, so next_chunk returns an error
    // instead of audio.
    const auto torn = block_on(client_thread.executor(), client.next_chunk());
    ASSERT_FALSE(torn);
    EXPECT_EQ(torn.error().message(), "the sender sent an audio message of 7681 bytes, not a whole number of frames");
}

// Asked for, each chunk comes with its place in the stream and the sender's clock when it was
// published there (the test shares the sender's steady clock); not asked for, none does.
TEST(StreamClient, ChunksComeWithTheirTimingWhenAskedFor) {
    test::RunningService service;
    ClientThread client_thread;
    // Each pass opens a fresh client on the same service, first asking for timing and then not.
    for (const bool timing : {true, false}) {
        SCOPED_TRACE(timing);
        auto opened = block_on(client_thread.executor(),
                               StreamClient::open(client_thread.executor(), address_of(service), timing));
        ASSERT_TRUE(opened) << opened.error().one_line();
        StreamClient client = std::move(opened).value();
        for (int i = 0; i < 3; ++i) {
            // The before and after readings bracket the publish on the sender's clock, so the
            // stamp taken at publication must lie between them.
            const std::uint64_t before = sender_clock_us();
            service.publisher().publish(test::numbered_chunk(static_cast<std::uint32_t>(i), 7680));
            const std::uint64_t after = sender_clock_us();
            const auto received = block_on(client_thread.executor(), client.next_chunk());
            ASSERT_TRUE(received) << received.error().one_line();
            EXPECT_EQ(received.value().size(), 7680u);
            const auto stamp = client.last_timing();
            ASSERT_EQ(stamp.has_value(), timing);
            if (stamp) {
                // Only the first pass checks stamps, and its first publish is place 0 on this
                // service, so each place equals i.
                EXPECT_EQ(stamp->chunk, static_cast<std::uint64_t>(i));
                EXPECT_GE(stamp->clock_us, before);
                EXPECT_LE(stamp->clock_us, after);
            }
        }
    }
}

TEST(ClockClient, ReadsTheSendersClockWithinTheRoundTrip) {
    test::RunningService service;
    ClientThread client_thread;
    ClockClient clock(client_thread.executor(), address_of(service));
    for (int i = 0; i < 3; ++i) {
        const auto reading = block_on(client_thread.executor(), clock.read());
        ASSERT_TRUE(reading) << reading.error().one_line();
        // The sender's reading must fall between the listener's send and receive times, with a
        // tolerance of 0.001 ms.
        EXPECT_LE(reading.value().sent_ms, reading.value().sender_ms + 0.001);
        EXPECT_LE(reading.value().sender_ms, reading.value().received_ms + 0.001);
    }

    // This token is not the service's token, so the service refuses it.
    ClockClient stranger(client_thread.executor(), address_of(service, "AbCdEfGhIjKlMnOpQrStUv13"));
    const auto refused = block_on(client_thread.executor(), stranger.read());
    ASSERT_FALSE(refused);
    // refusal() tells a refused token apart from other errors such as a failed connect.
    EXPECT_TRUE(refused.refusal());
    EXPECT_EQ(refused.error().message(), "the sender refused the token");
}

TEST(StreamClient, RefusalsNameTheirCause) {
    test::RunningService service;
    ClientThread client_thread;
    const auto wrong =
        block_on(client_thread.executor(),
                 StreamClient::open(client_thread.executor(), address_of(service, "AbCdEfGhIjKlMnOpQrStUv13")));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "the sender refused the token");
    // A refused token has no OS cause beneath it, unlike the connect failure below.
    EXPECT_TRUE(wrong.error().causes().empty());

    // An acceptor bound to port 0 gets a free port from the system. Closing it at the end of the
    // block leaves a port where nothing listens, so the connect below is refused.
    std::uint16_t closed_port = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    const auto refused = block_on(client_thread.executor(),
                                  StreamClient::open(client_thread.executor(), {"127.0.0.1", closed_port, "t"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cannot connect to the sender at 127.0.0.1:" + std::to_string(closed_port));
    // The cause is the OS's text for a refused connection, taken from the platform's code so the
    // expected text matches on each platform.
    EXPECT_EQ(refused.error().causes(), std::vector<std::string>{os_error_text(test::connection_refused_code())});
}

TEST(StreamClient, TheStreamEndsWhenTheSenderGoes) {
    ClientThread client_thread;
    // The optional lets the client outlive the service, which is destroyed at the end of the inner
    // block.
    std::optional<StreamClient> client;
    {
        test::RunningService service;
        auto opened =
            block_on(client_thread.executor(), StreamClient::open(client_thread.executor(), address_of(service)));
        ASSERT_TRUE(opened);
        client.emplace(std::move(opened).value());
    }
    // The service is gone, so its connection is closed, and the next read reports the end of the
    // stream instead of a chunk.
    const auto ended = block_on(client_thread.executor(), client->next_chunk());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "the stream ended");
}

}  // namespace
}  // namespace velmora
