/*
 * Checks run_stdin_source, which reads descriptor 0 into CHUNK_BYTES chunks on a chunk queue and
 * records its name, running flag, frame count and stop reason in AudioStats. Each test puts its
 * own descriptor on standard input through StandardInputReplacement.
 */
#include "audio/sources/stdin_source.hpp"

#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/audio/sources/source_test_support.hpp"

namespace velmora {
namespace {

using namespace source_testing;

TEST(StdinSource, StreamsStandardInputThenStopsWithEarlyEof) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    FileStream writer = FileStream::adopt(ends[1]);
    // The pipe's read end becomes descriptor 0. The original can then be closed, because dup2
    // keeps its own copy.
    StandardInputReplacement input(ends[0]);
    close(ends[0]);

    auto stats = std::make_shared<AudioStats>();
    // A stale error set beforehand must be cleared once the source starts.
    stats->set_error("left over from before");
    auto [sender, receiver] = make_chunk_queue();
    // The source runs on its own thread because it blocks reading until end of file.
    std::thread source([sender = std::move(sender), stats]() mutable { run_stdin_source(std::move(sender), stats); });

    // Named and running before any byte has arrived.
    ASSERT_TRUE(wait_until([&] { return stats->snapshot().audio_source_running; }));
    auto snapshot = stats->snapshot();
    EXPECT_EQ(snapshot.audio_source, "stdin");
    EXPECT_FALSE(snapshot.last_audio_error.has_value());

    // Two whole chunks plus 10 bytes. Only the two chunks are counted and queued, the 10 trailing
    // bytes are dropped, and the stop reason is "early eof".
    const PcmBytes bytes = pattern_bytes(CHUNK_BYTES * 2 + 10);
    ASSERT_TRUE(writer.write_all(bytes).ok());
    writer.close();
    source.join();

    snapshot = stats->snapshot();
    EXPECT_EQ(snapshot.audio_source, "stdin");
    EXPECT_FALSE(snapshot.audio_source_running);
    EXPECT_EQ(snapshot.last_audio_error, "stdin stopped: early eof");
    EXPECT_EQ(snapshot.audio_frames, 2u);
    // The queue can end only because the sender moved into the thread was destroyed before join
    // returned.
    const auto chunks = drain_queue(receiver);
    ASSERT_TRUE(chunks.has_value());
    EXPECT_TRUE(concatenate(*chunks) == PcmBytes(bytes.begin(), bytes.begin() + CHUNK_BYTES * 2));
}

TEST(StdinSource, StopsAtOnceWhenThereIsNoStandardInput) {
    // A closed descriptor 0 and /dev/null must both stop the source at once with no frames. The
    // source therefore runs on this thread.
    for (const bool closed : {true, false}) {
        const int null_device = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(null_device, 0);
        auto stats = std::make_shared<AudioStats>();
        auto [sender, receiver] = make_chunk_queue();
        {
            StandardInputReplacement input(closed ? -1 : null_device);
            run_stdin_source(std::move(sender), stats);
        }
        close(null_device);
        const auto snapshot = stats->snapshot();
        EXPECT_FALSE(snapshot.audio_source_running) << closed;
        EXPECT_EQ(snapshot.last_audio_error, "stdin stopped: early eof") << closed;
        EXPECT_EQ(snapshot.audio_frames, 0u) << closed;
    }
}

}  // namespace
}  // namespace velmora
