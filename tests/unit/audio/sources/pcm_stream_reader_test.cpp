/*
 * Tests read_pcm_blocks, which reads a byte stream in CHUNK_BYTES blocks, counts each block in the
 * stats and sends it to the chunk queue. Its result is a ReadEnd: StreamFailed with the stream's
 * text, or QueueClosed when the receiver is gone. Inputs come from a real pipe written in pieces
 * of a chosen size, or from a ScriptedStream that yields given pieces and errors. A thread-based
 * test shows that a full queue makes the reader wait rather than drop or count ahead.
 */
#include "audio/sources/pcm_stream_reader.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "unit/audio/sources/source_test_support.hpp"

namespace velmora {
namespace {

using namespace source_testing;

struct StreamCase {
    // Total bytes written, the size of each pipe write, and the whole blocks expected.
    std::size_t stream_bytes;
    std::size_t piece;
    std::size_t chunks;
};

class ReadPcmBlocksFromPipe : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReadPcmBlocksFromPipe, QueuesWholeBlocksByteForByteAndEndsWithEarlyEof) {
    const auto& c = GetParam();
    const PcmBytes input = pattern_bytes(c.stream_bytes);
    auto [sender, receiver] = make_chunk_queue();
    AudioStats stats;
    ReadEnd end;
    {
        PipeFeeder feeder(input, c.piece);
        // Even empty input and exact multiples end as "early eof": reaching end of stream is
        // always reported that way here.
        end = read_pcm_blocks(feeder.stream(), sender, stats);
    }
    // Gives up the sending side before draining, so the receiver can reach the queue's end.
    sender.release();
    EXPECT_EQ(end, ReadEnd(StreamFailed{"early eof"}));

    const auto chunks = drain_queue(receiver);
    ASSERT_TRUE(chunks.has_value());
    ASSERT_EQ(chunks->size(), c.chunks);
    for (const auto& chunk : *chunks) {
        EXPECT_EQ(chunk->size(), CHUNK_BYTES);
    }
    // Only the whole-block prefix is expected. For example, 3 × CHUNK_BYTES + 5 keeps three blocks
    // and drops the last 5 bytes.
    const PcmBytes expected(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(c.chunks * CHUNK_BYTES));
    EXPECT_TRUE(concatenate(*chunks) == expected);

    const auto snapshot = stats.snapshot();
    EXPECT_EQ(snapshot.audio_frames, c.chunks);
    EXPECT_EQ(snapshot.audio_bytes, c.chunks * CHUNK_BYTES);
}

// Piece sizes from 1 byte to more than one block check that blocks form the same way whether built
// from many reads or split out of one.
INSTANTIATE_TEST_SUITE_P(StreamShapes, ReadPcmBlocksFromPipe,
                         ::testing::Values(StreamCase{0, 1, 0},                              // empty input
                                           StreamCase{CHUNK_BYTES * 3, CHUNK_BYTES * 3, 3},  // exact multiple
                                           StreamCase{CHUNK_BYTES - 1, 4096, 0},             // less than one block
                                           StreamCase{CHUNK_BYTES * 2 + 100, 65536, 2},      // remainder dropped
                                           StreamCase{CHUNK_BYTES * 3 + 5, 1, 3},            // every piece size
                                           StreamCase{CHUNK_BYTES * 3 + 5, 3, 3},
                                           StreamCase{CHUNK_BYTES * 3 + 5, 1000, 3},
                                           StreamCase{CHUNK_BYTES * 3 + 5, 10000, 3}));

TEST(ReadPcmBlocks, PassesNanAndInfinitySamplesUnchanged) {
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::bit_cast<float>(0x7fc01234u),
                              std::bit_cast<float>(0xff800001u),
                              1e30f,
                              -2.5f};
    PcmBytes block(CHUNK_BYTES);
    for (std::size_t i = 0; i < CHUNK_BYTES / sizeof(float); ++i) {
        // The special values repeat across exactly one block. The byte comparison below fails if
        // any bit pattern is altered.
        std::memcpy(block.data() + i * sizeof(float), &specials[i % std::size(specials)], sizeof(float));
    }
    ScriptedStream stream({std::string(reinterpret_cast<const char*>(block.data()), block.size())});
    auto [sender, receiver] = make_chunk_queue();
    AudioStats stats;
    EXPECT_EQ(read_pcm_blocks(stream, sender, stats), ReadEnd(StreamFailed{"early eof"}));
    sender.release();
    const auto chunks = drain_queue(receiver);
    ASSERT_TRUE(chunks.has_value());
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_TRUE(*chunks->front() == block);
}

TEST(ReadPcmBlocks, ReadErrorEndsWithTheSystemTextAndDropsThePartialBlock) {
    // The first piece holds one block plus 10 bytes. The error comes next, and the later piece is
    // never read.
    ScriptedStream stream({std::string(CHUNK_BYTES + 10, '\x01'), Error("Input/output error (os error 5)"),
                           std::string(CHUNK_BYTES, '\x02')});
    auto [sender, receiver] = make_chunk_queue();
    AudioStats stats;
    EXPECT_EQ(read_pcm_blocks(stream, sender, stats), ReadEnd(StreamFailed{"Input/output error (os error 5)"}));
    // One frame: the whole block went out, and the 10 extra bytes were dropped with the error.
    EXPECT_EQ(stats.snapshot().audio_frames, 1u);
    EXPECT_EQ(stats.snapshot().audio_bytes, CHUNK_BYTES);
}

TEST(ReadPcmBlocks, CountsTheBlockThatWaitsForRoomInAFullQueue) {
    auto [sender, receiver] = make_chunk_queue();
    // Held in an optional so the receiver can be dropped halfway through while the reader thread
    // is still blocked.
    auto pending_receiver = std::make_optional(std::move(receiver));
    AudioStats stats;
    // One block more than the queue and the reader hold; it stays in the pipe.
    PipeFeeder feeder(pattern_bytes(CHUNK_BYTES * (CHUNK_QUEUE_CAPACITY + 2)), 4096);
    std::atomic<bool> finished = false;
    ReadEnd end;
    std::thread reader([&] {
        end = read_pcm_blocks(feeder.stream(), sender, stats);
        finished = true;
    });

    // Capacity plus one: the queue is full and one more block is counted while its send waits for
    // room.
    ASSERT_TRUE(wait_until([&] { return stats.snapshot().audio_frames == CHUNK_QUEUE_CAPACITY + 1; }));
    // Held up by the full queue: it neither reads on nor gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(stats.snapshot().audio_frames, CHUNK_QUEUE_CAPACITY + 1);
    EXPECT_FALSE(finished);

    // Dropping the receiver frees the waiting send, and the reader ends with QueueClosed without
    // counting anything more.
    pending_receiver.reset();
    reader.join();
    EXPECT_EQ(end, ReadEnd(QueueClosed{}));
    EXPECT_EQ(stats.snapshot().audio_frames, CHUNK_QUEUE_CAPACITY + 1);
}

TEST(ReadPcmBlocks, ClosedQueueEndsAfterCountingTheBlockThatFoundNoQueue) {
    auto [sender, receiver] = make_chunk_queue();
    { auto gone = std::move(receiver); }
    // Three whole blocks are available, but only the first is read, counted and refused. The
    // reader stops there without setting an error.
    ScriptedStream stream({std::string(CHUNK_BYTES * 3, '\x07')});
    AudioStats stats;
    EXPECT_EQ(read_pcm_blocks(stream, sender, stats), ReadEnd(QueueClosed{}));
    const auto snapshot = stats.snapshot();
    EXPECT_EQ(snapshot.audio_frames, 1u);
    EXPECT_EQ(snapshot.audio_bytes, CHUNK_BYTES);
    EXPECT_FALSE(snapshot.last_audio_error.has_value());
}

}  // namespace
}  // namespace velmora
