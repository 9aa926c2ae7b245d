// Per-chunk counters and levels.
#include "audio/chunk_stats.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/tone_generator.hpp"

namespace velmora {
namespace {

// Copies the floats' bytes in native order, the layout compute_levels reads back as samples.
PcmBytes samples_to_bytes(const std::vector<float>& samples) {
    PcmBytes bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The 0x7f bytes are fewer than sizeof(float), so they form a partial sample that must be counted
// as bytes but not read as a sample.
PcmBytes with_trailing_bytes(PcmBytes bytes, std::size_t extra) {
    bytes.insert(bytes.end(), extra, std::byte{0x7f});
    return bytes;
}

std::vector<float> alternating(float a, float b, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = i % 2 == 0 ? a : b;
    }
    return samples;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct LevelsCase {
    std::string name;
    PcmBytes bytes;
    float peak;
    float rms;
};

std::ostream& operator<<(std::ostream& out, const LevelsCase& c) { return out << c.name; }

// Expected RMS values are worked in double and then rounded to float, e.g. negative_peak:
// sqrt((0.75² + 0.5²)/2) = sqrt(0.8125/2). The NaN rows check that a NaN never becomes the peak
// but does make the RMS NaN, even when it comes first. Infinity wins both.
const std::vector<LevelsCase> levels_cases = {
    {"silence", PcmBytes(CHUNK_BYTES), 0.0f, 0.0f},
    {"full_scale", samples_to_bytes(alternating(1.0f, -1.0f, CHUNK_FRAMES * 2)), 1.0f, 1.0f},
    {"negative_peak", samples_to_bytes({-0.75f, 0.5f}), 0.75f, static_cast<float>(std::sqrt((0.5625 + 0.25) / 2))},
    {"nan_leaves_the_peak_alone", samples_to_bytes({0.5f, -0.25f, nan, 0.125f}), 0.5f, nan},
    {"nan_first", samples_to_bytes({nan, -0.25f}), 0.25f, nan},
    {"infinity", samples_to_bytes({0.5f, -inf, 0.125f}), inf, inf},
    {"empty", PcmBytes{}, 0.0f, 0.0f},
    {"trailing_partial_sample_ignored", with_trailing_bytes(samples_to_bytes({0.5f, -0.25f}), 3), 0.5f,
     static_cast<float>(std::sqrt((0.25 + 0.0625) / 2))},
    {"only_a_partial_sample", with_trailing_bytes({}, 3), 0.0f, 0.0f},
};

class Levels : public ::testing::TestWithParam<LevelsCase> {};

// NaN compares unequal to itself, so a NaN expectation is checked with isnan instead of EXPECT_EQ.
void expect_same_float(float actual, float expected, const char* what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " " << actual;
    } else {
        EXPECT_EQ(actual, expected) << what;
    }
}

TEST_P(Levels, Computed) {
    const ChunkLevels levels = compute_levels(GetParam().bytes);
    expect_same_float(levels.peak, GetParam().peak, "peak");
    expect_same_float(levels.rms, GetParam().rms, "rms");
}

// The case names become the test names, so they use only letters and underscores.
INSTANTIATE_TEST_SUITE_P(ChunkStats, Levels, ::testing::ValuesIn(levels_cases),
                         [](const auto& info) { return info.param.name; });

TEST(ChunkStats, SineOfTheMockAmplitudeHasItsPeakAndAnRmsThatMovesFromChunkToChunk) {
    ToneGenerator tone(0.12f);
    std::set<float> rms_values;
    for (int chunk = 0; chunk < 5; ++chunk) {
        const PcmBytes bytes = tone.next_chunk();
        const ChunkLevels levels = compute_levels(bytes);
        SCOPED_TRACE(chunk);
        EXPECT_NEAR(levels.peak, 0.12f, 0.12f * 1e-3f);
        EXPECT_LE(levels.peak, 0.12f);
        // A sine's RMS is its amplitude over √2, 0.12 / 1.41421 ≈ 0.08485, hence the narrow window
        // around it.
        EXPECT_GT(levels.rms, 0.084f);
        EXPECT_LT(levels.rms, 0.086f);
        rms_values.insert(levels.rms);
    }
    EXPECT_GT(rms_values.size(), 1u) << "a chunk holds 8.8 periods, not a whole number";
}

TEST(ChunkStats, RecordCountsEveryChunkAndKeepsTheLatestLevels) {
    AudioStats stats;
    struct Expected {
        std::uint64_t frames;
        std::uint64_t bytes;
        float peak;
        float rms;
    };
    // Bytes add up across steps while levels come from the latest chunk alone. Worked: 16 (four
    // floats) + CHUNK_BYTES + 8 (two floats) + 0 (empty) + 6 (one float and two trailing bytes) =
    // 30 + CHUNK_BYTES. The empty chunk still counts as a frame and resets both levels to 0.
    const std::vector<std::pair<PcmBytes, Expected>> steps = {
        {samples_to_bytes(alternating(1.0f, -1.0f, 4)), {1, 16, 1.0f, 1.0f}},
        {PcmBytes(CHUNK_BYTES), {2, 16 + CHUNK_BYTES, 0.0f, 0.0f}},
        {samples_to_bytes({0.5f, -0.5f}), {3, 24 + CHUNK_BYTES, 0.5f, 0.5f}},
        {PcmBytes{}, {4, 24 + CHUNK_BYTES, 0.0f, 0.0f}},
        {with_trailing_bytes(samples_to_bytes({0.25f}), 2), {5, 30 + CHUNK_BYTES, 0.25f, 0.25f}},
    };
    for (const auto& [bytes, expected] : steps) {
        record_chunk_stats(stats, bytes);
        const StatsSnapshot snapshot = stats.snapshot();
        SCOPED_TRACE(expected.frames);
        EXPECT_EQ(snapshot.audio_frames, expected.frames);
        EXPECT_EQ(snapshot.audio_bytes, expected.bytes);
        EXPECT_EQ(snapshot.audio_peak_level, expected.peak);
        EXPECT_EQ(snapshot.audio_rms_level, expected.rms);
    }
}

}  // namespace
}  // namespace velmora
