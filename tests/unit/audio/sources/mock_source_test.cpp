/*
 * Runs the mock source coroutine and a consumer coroutine on one io_context until six chunks
 * arrive. It then checks pacing, stats and every sample. The chunks must match, byte for byte, a
 * fresh ToneGenerator with the same amplitude called once per chunk, so the tone's phase carries
 * across chunk boundaries.
 */
#include "audio/sources/mock_source.hpp"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "audio/tone_generator.hpp"
#include "unit/audio/sources/source_test_support.hpp"

namespace velmora {
namespace {

using namespace source_testing;

// memcpy reads the float at a sample index without depending on the byte buffer's alignment.
float sample_at(const PcmBytes& bytes, std::size_t index) {
    float sample;
    std::memcpy(&sample, bytes.data() + index * sizeof sample, sizeof sample);
    return sample;
}

TEST(MockSource, StreamsTheSinglePrecisionToneOnBothChannelsEvery20Ms) {
    boost::asio::io_context io;
    auto stats = std::make_shared<AudioStats>();
    // Must be gone after the source starts, since the snapshot below expects no error.
    stats->set_error("left over from before");
    auto [sender, receiver] = make_chunk_queue();
    boost::asio::co_spawn(io, run_mock_source(std::move(sender), stats), boost::asio::detached);

    constexpr std::size_t chunk_count = 6;
    std::vector<PcmChunk> chunks;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // Stops at the wanted count or when receive yields nothing, which means the queue has
            // closed.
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
    // At least, not exactly: the source may produce more before run_until notices six have
    // arrived.
    EXPECT_GE(snapshot.audio_frames, chunk_count);
    EXPECT_EQ(snapshot.audio_bytes, snapshot.audio_frames * CHUNK_BYTES);

    // The same waveform as a fresh generator of the mock's amplitude, carried over chunk boundaries.
    ToneGenerator reference(0.12f);
    float peak = 0.0f;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        ASSERT_EQ(chunks[c]->size(), CHUNK_BYTES);
        ASSERT_TRUE(*chunks[c] == reference.next_chunk()) << "chunk " << c;
        for (std::size_t frame = 0; frame < CHUNK_FRAMES; ++frame) {
            const float left = sample_at(*chunks[c], frame * 2);
            // Compared as bits so left and right must be identical, even down to the sign of zero.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(sample_at(*chunks[c], frame * 2 + 1)),
                      std::bit_cast<std::uint32_t>(left));
            peak = std::max(peak, std::fabs(left));
        }
    }
    // The tone starts at phase zero.
    EXPECT_EQ(sample_at(*chunks[0], 0), 0.0f);
    EXPECT_NEAR(peak, 0.12f, 0.001f);
}

}  // namespace
}  // namespace velmora
