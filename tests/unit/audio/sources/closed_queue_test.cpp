// A source whose queue has lost its receiving end counts the chunk that found no queue and
// then ends quietly: no stop text, the running flag as it was.

#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "audio/sources/mock_source.hpp"
#include "audio/sources/stdin_source.hpp"
#include "platform/file_stream.hpp"
#include "unit/audio/sources/source_test_support.hpp"

namespace velmora {
namespace {

using namespace source_testing;

// Pairs a display name with the function that drives one source to its end. The test hands that
// function the sender of a queue whose receiver is already gone, together with the shared stats.
struct ClosedQueueCase {
    const char* name;
    // Runs the source to its end on the calling thread.
    std::function<void(ChunkSender, std::shared_ptr<AudioStats>)> run;
};

// Lets gtest show a case by its name in test output instead of dumping the struct's bytes.
void PrintTo(const ClosedQueueCase& c, std::ostream* out) { *out << c.name; }

// Spawns the mock source coroutine on a private io_context and spins until its completion handler
// runs. The handler expects no exception, so a throw on the closed queue fails the test.
// ASSERT_TRUE fails if run_until gives up before the source ends.
void run_mock_to_end(ChunkSender sender, std::shared_ptr<AudioStats> stats) {
    boost::asio::io_context io;
    bool ended = false;
    boost::asio::co_spawn(io, run_mock_source(std::move(sender), std::move(stats)), [&](std::exception_ptr error) {
        EXPECT_FALSE(error);
        ended = true;
    });
    ASSERT_TRUE(run_until(io, [&] { return ended; }));
}

// Feeds the stdin source exactly one chunk of pattern bytes through a pipe whose read end stands
// in for standard input. The local read descriptor is closed once the replacement has it. The
// writer stays open until after run_stdin_source returns, so the source cannot end by reaching end
// of input and must end through the closed queue.
void run_stdin_to_end(ChunkSender sender, std::shared_ptr<AudioStats> stats) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    FileStream writer = FileStream::adopt(ends[1]);
    StandardInputReplacement input(ends[0]);
    close(ends[0]);
    ASSERT_TRUE(writer.write_all(pattern_bytes(CHUNK_BYTES)).ok());
    run_stdin_source(std::move(sender), std::move(stats));
}

class ClosedQueueTest : public ::testing::TestWithParam<ClosedQueueCase> {};

TEST_P(ClosedQueueTest, CountsTheLastChunkAndLeavesTheStateAsItWas) {
    auto stats = std::make_shared<AudioStats>();
    auto [sender, receiver] = make_chunk_queue();
    { auto gone = std::move(receiver); }
    // The receiver was dropped in the scope above, so the source's first send already finds no
    // queue.
    GetParam().run(std::move(sender), stats);

    const auto snapshot = stats->snapshot();
    EXPECT_TRUE(snapshot.audio_source_running);
    EXPECT_FALSE(snapshot.last_audio_error.has_value());
    // One frame counted: the single chunk that was read and then failed to send.
    EXPECT_EQ(snapshot.audio_frames, 1u);
}

INSTANTIATE_TEST_SUITE_P(Sources, ClosedQueueTest,
                         ::testing::Values(ClosedQueueCase{"Mock", run_mock_to_end},
                                           ClosedQueueCase{"Stdin", run_stdin_to_end}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
