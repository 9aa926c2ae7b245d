/*
 * Tests run_mock_source, the coroutine that names the shared AudioStats "mock tone", marks it
 * running with no error, and sends float tone chunks into a chunk queue while recording each one.
 * The first test takes six chunks on the same io_context as the source, checks the pacing, and
 * rebuilds every sample bit for bit from the same single-precision recurrence. The second closes
 * the receiver before the source starts and checks that the source then finishes without an
 * exception and without reporting an error.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/sources/mock_source.hpp"
#include "source_test_support.hpp"

namespace velmora {
namespace {

using namespace source_testing;

// memcpy reads the sample without assuming the byte buffer is aligned for float.
float sample_at(const PcmBytes& bytes, std::size_t index) {
    float sample;
    std::memcpy(&sample, bytes.data() + index * sizeof sample, sizeof sample);
    return sample;
}

TEST(MockSource, StreamsTheSinglePrecisionToneOnBothChannelsEvery20Ms) {
    boost::asio::io_context io;
    auto stats = std::make_shared<AudioStats>();
    // An error left over must be cleared when the source starts, as checked below.
    stats->set_error("left over from before");
    auto [sender, receiver] = make_chunk_queue();
    boost::asio::co_spawn(io, run_mock_source(std::move(sender), stats), boost::asio::detached);

    constexpr std::size_t chunk_count = 6;
    std::vector<PcmChunk> chunks;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            while (chunks.size() < chunk_count) {
                auto chunk = co_await receiver.receive();
                if (!chunk) {
                    co_return;
                }
                chunks.push_back(std::move(*chunk));
            }
        },
        boost::asio::detached);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until(io, [&] { return chunks.size() == chunk_count; }));
    // Paced by the clock: the first at once, then one per 20 ms (a lower bound only).
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20 * (chunk_count - 1)));

    const auto snapshot = stats->snapshot();
    EXPECT_EQ(snapshot.audio_source, "mock tone");
    EXPECT_TRUE(snapshot.audio_source_running);
    EXPECT_FALSE(snapshot.last_audio_error.has_value());
    // At least, not exactly: the source may have recorded chunks beyond the six this test took.
    EXPECT_GE(snapshot.audio_frames, chunk_count);
    EXPECT_EQ(snapshot.audio_bytes, snapshot.audio_frames * CHUNK_BYTES);

    // The recurrence in single precision, carried over chunk boundaries.
    const float step = std::bit_cast<float>(0x3D6BE9A5u);
    const float two_pi = std::bit_cast<float>(0x40C90FDBu);
    float phase = 0.0f;
    float peak = 0.0f;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        ASSERT_EQ(chunks[c]->size(), CHUNK_BYTES);
        for (std::size_t frame = 0; frame < CHUNK_FRAMES; ++frame) {
            const float expected = std::sin(phase) * 0.12f;
            phase = std::fmod(phase + step, two_pi);
            const float left = sample_at(*chunks[c], frame * 2);
            const float right = sample_at(*chunks[c], frame * 2 + 1);
            // Comparing bit patterns fails on any rounding difference and on a sign difference
            // between 0.0 and -0.0, which float equality would let through.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(left), std::bit_cast<std::uint32_t>(expected))
                << "chunk " << c << " frame " << frame;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(right), std::bit_cast<std::uint32_t>(left));
            peak = std::max(peak, std::fabs(left));
        }
    }
    // The tone starts at phase 0, so the very first sample is sin(0)·0.12 = 0.
    EXPECT_EQ(sample_at(*chunks[0], 0), 0.0f);
    EXPECT_NEAR(peak, 0.12f, 0.001f);
}

TEST(MockSource, EndsQuietlyWhenTheQueueCloses) {
    boost::asio::io_context io;
    auto stats = std::make_shared<AudioStats>();
    auto [sender, receiver] = make_chunk_queue();
    { auto gone = std::move(receiver); }
    bool ended = false;
    // A null exception_ptr means the coroutine returned normally rather than throwing.
    boost::asio::co_spawn(io, run_mock_source(std::move(sender), stats), [&](std::exception_ptr error) {
        EXPECT_FALSE(error);
        ended = true;
    });
    ASSERT_TRUE(run_until(io, [&] { return ended; }));
    const auto snapshot = stats->snapshot();
    // The source still records its first chunk and stays marked running; it just ends, with no
    // error written, when that chunk cannot be sent.
    EXPECT_TRUE(snapshot.audio_source_running);
    EXPECT_FALSE(snapshot.last_audio_error.has_value());
    EXPECT_EQ(snapshot.audio_frames, 1u);
}

}  // namespace
}  // namespace velmora
