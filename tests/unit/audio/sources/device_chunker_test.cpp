/*
 * Checks how device samples become the stereo f32 chunks the rest of the pipeline uses. Per-sample
 * conversion from i16 and u16 is tested first. Then for_each_stereo_frame is tested, mapping
 * interleaved frames of any channel count to left/right pairs. Last, DeviceChunker is tested: it
 * gathers callback data of any length and hands each full CHUNK_BYTES chunk to its sink the moment
 * it is complete. Bytes are built from typed vectors with memcpy, so sample layout follows the
 * host's byte order.
 */
#include "audio/sources/device_chunker.hpp"

#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

template <class Sample>
std::vector<std::byte> bytes_of(const std::vector<Sample>& samples) {
    std::vector<std::byte> bytes(samples.size() * sizeof(Sample));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<float> floats_of(const PcmBytes& bytes) {
    // Integer division drops trailing bytes that do not make a whole float.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The expected values fit x/32768 for i16 and (x-32768)/32768 for u16. For example, i16 16384
// gives 0.5 and u16 49152 gives 16384/32768 = 0.5. That puts the top code at 32767/32768, just
// below one.
TEST(SampleConversion, MapsIntegerFullScaleToMinusOneUpToJustBelowOne) {
    struct Case {
        double converted;
        double expected;
    };
    const Case cases[] = {
        {i16_to_f32(-32768), -1.0},
        {i16_to_f32(32767), 0.999969482421875},
        {i16_to_f32(0), 0.0},
        {i16_to_f32(16384), 0.5},
        {u16_to_f32(0), -1.0},
        {u16_to_f32(32768), 0.0},
        {u16_to_f32(65535), 0.999969482421875},
        {u16_to_f32(49152), 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.converted, c.expected);
    }
    EXPECT_NEAR(i16_to_f32(32767), 0.999969, 1e-6);
}

struct MappingCase {
    const char* name;
    SampleFormat format;
    unsigned channels;
    std::vector<std::byte> samples;      // exactly one frame... or more
    std::vector<float> expected_stereo;  // left, right per frame
};

void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

class StereoMappingTest : public testing::TestWithParam<MappingCase> {};

// Records each callback's left and right in call order, so the output's length also shows how many
// whole frames were visited.
TEST_P(StereoMappingTest, TakesTheFirstTwoChannelsOrDoublesASingleOne) {
    std::vector<float> out;
    for_each_stereo_frame(GetParam().samples, GetParam().format, GetParam().channels, [&](float l, float r) {
        out.push_back(l);
        out.push_back(r);
    });
    EXPECT_EQ(out, GetParam().expected_stereo);
}

// six_channels_i16 holds two 6-channel frames, and only the first two samples of each are kept.
// For example, -32768 maps to -1 and 8192 maps to 0.25. trailing_partial_frame_waits has three
// floats at two channels, so only one whole frame is visited. no_channels visits nothing.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StereoMappingTest,
    testing::Values(
        MappingCase{"mono_f32", SampleFormat::f32, 1, bytes_of<float>({0.25f, -0.5f}), {0.25f, 0.25f, -0.5f, -0.5f}},
        MappingCase{"stereo_f32_unclamped", SampleFormat::f32, 2, bytes_of<float>({1.5f, -2.0f}), {1.5f, -2.0f}},
        MappingCase{"six_channels_i16",
                    SampleFormat::i16,
                    6,
                    bytes_of<std::int16_t>({16384, -16384, 1, 2, 3, 4, -32768, 8192, 5, 6, 7, 8}),
                    {0.5f, -0.5f, -1.0f, 0.25f}},
        MappingCase{"mono_u16", SampleFormat::u16, 1, bytes_of<std::uint16_t>({0, 49152}), {-1.0f, -1.0f, 0.5f, 0.5f}},
        MappingCase{
            "trailing_partial_frame_waits", SampleFormat::f32, 2, bytes_of<float>({0.1f, 0.2f, 0.3f}), {0.1f, 0.2f}},
        MappingCase{"no_channels", SampleFormat::f32, 0, bytes_of<float>({0.1f, 0.2f}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Mono input comes out as stereo chunks. The checks below show each input sample repeated on left
// and right, at 8 bytes per frame.
TEST(DeviceChunker, CutsCallbacksOf441FramesIntoGaplessChunksOf960) {
    std::vector<PcmBytes> chunks;
    std::vector<std::size_t> chunks_after_call;
    DeviceChunker chunker(SampleFormat::f32, 1, [&](PcmBytes chunk) { chunks.push_back(std::move(chunk)); });

    float next = 0;
    constexpr int CALLS = 30;  // 13230 frames: 13 chunks and 750 frames left over
    for (int call = 0; call < CALLS; ++call) {
        std::vector<float> block(441);
        for (float& sample : block) {
            sample = next++;
        }
        chunker.on_device_data(bytes_of(block));
        chunks_after_call.push_back(chunks.size());
        // After every call less than a full chunk remains, so a complete chunk is never held back.
        EXPECT_LT(chunker.buffered_bytes(), CHUNK_BYTES);
    }

    ASSERT_EQ(chunks.size(), 13u);
    float expected = 0;
    for (const auto& chunk : chunks) {
        ASSERT_EQ(chunk.size(), CHUNK_BYTES);
        const auto samples = floats_of(chunk);
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            // Numbering each input sample makes a lost, repeated or reordered frame show up as a
            // mismatch.
            ASSERT_EQ(samples[i], expected) << "frames out of order or lost";
            ASSERT_EQ(samples[i + 1], expected);
            ++expected;
        }
    }
    // A chunk leaves in the very call that completes its 960th frame.
    for (int call = 0; call < CALLS; ++call) {
        // Chunks emitted so far equal the whole 960-frame blocks in the frames fed so far. For
        // example, call index 2 has fed 1323 frames, giving one chunk, and call index 1 has fed
        // 882 frames, giving none.
        EXPECT_EQ(chunks_after_call[static_cast<std::size_t>(call)], (call + 1) * 441u / 960u) << "call " << call;
    }
    // 13230 % 960 = 750 frames left over, times 8 bytes = 6000.
    EXPECT_EQ(chunker.buffered_bytes(), (CALLS * 441u % 960u) * 8u);
}

TEST(DeviceChunker, HandsOverSeveralChunksFromOneLargeCallback) {
    std::vector<PcmBytes> chunks;
    DeviceChunker chunker(SampleFormat::i16, 2, [&](PcmBytes chunk) { chunks.push_back(std::move(chunk)); });

    // 3000 stereo frames at full negative scale. 3000 / 960 gives 3 chunks, and 120 frames stay
    // buffered (120 × 8 = 960 bytes).
    chunker.on_device_data(bytes_of(std::vector<std::int16_t>(2 * 3000, -32768)));

    ASSERT_EQ(chunks.size(), 3u);
    for (const auto& chunk : chunks) {
        for (const float sample : floats_of(chunk)) {
            ASSERT_EQ(sample, -1.0f);
        }
    }
    EXPECT_EQ(chunker.buffered_bytes(), 120u * 8u);
}

}  // namespace
}  // namespace velmora
