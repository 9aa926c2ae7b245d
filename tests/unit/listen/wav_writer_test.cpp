/*
 * Tests WavWriter, which writes 32-bit float samples to a WAV file and fills in the sizes at
 * finish, or on destruction if finish was never called. Each test reads the file back and checks
 * every header field and the samples with expect_float_wav. An unwritable path must fail at
 * create, with the OS error as the cause.
 */
#include "listen/wav_writer.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velmora {
namespace {

std::vector<unsigned char> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// memcpy reads a T at any byte offset without an unaligned access.
template <class T>
T at(const std::vector<unsigned char>& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::string tag(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 4);
}

// The header a float WAV reader checks: RIFF/WAVE, format 3 with its rate and layout, a fact
// chunk with the frame count and a data chunk holding exactly the samples.
void expect_float_wav(const std::vector<unsigned char>& bytes, std::uint32_t frames,
                      const std::vector<float>& samples) {
    // The header is 58 bytes: 12 for RIFF/WAVE, 26 for the fmt chunk (8 + 18), 12 for fact (8 + 4)
    // and 8 for the data chunk's header.
    ASSERT_EQ(bytes.size(), 58u + samples.size() * 4);
    EXPECT_EQ(tag(bytes, 0), "RIFF");
    // The RIFF size counts everything after its own 8-byte tag and size.
    EXPECT_EQ(at<std::uint32_t>(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(tag(bytes, 8), "WAVE");
    EXPECT_EQ(tag(bytes, 12), "fmt ");
    // An 18-byte fmt body, format 3 (IEEE float), a byte rate of 48000 × 8 for two 4-byte
    // channels, 8-byte frames and 32-bit samples.
    EXPECT_EQ(at<std::uint32_t>(bytes, 16), 18u);
    EXPECT_EQ(at<std::uint16_t>(bytes, 20), 3u);
    EXPECT_EQ(at<std::uint16_t>(bytes, 22), 2u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 24), 48000u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 28), 48000u * 8);
    EXPECT_EQ(at<std::uint16_t>(bytes, 32), 8u);
    EXPECT_EQ(at<std::uint16_t>(bytes, 34), 32u);
    EXPECT_EQ(tag(bytes, 38), "fact");
    EXPECT_EQ(at<std::uint32_t>(bytes, 46), frames);
    EXPECT_EQ(tag(bytes, 50), "data");
    EXPECT_EQ(at<std::uint32_t>(bytes, 54), samples.size() * 4);
    std::vector<float> data(samples.size());
    // The copy is skipped when there are no samples, since an empty vector's data() gives no
    // storage to copy into.
    if (!data.empty()) {
        std::memcpy(data.data(), bytes.data() + 58, data.size() * 4);
    }
    EXPECT_EQ(data, samples);
}

TEST(WavWriter, FinishWritesTheSizesOfWhatWasWritten) {
    test::TempDir dir;
    const auto path = dir.path() / "out.wav";
    auto writer = WavWriter::create(path, 48000, 2);
    ASSERT_TRUE(writer) << writer.error().one_line();
    // Three samples at two channels make one whole frame, so 0.25 is dropped and the two writes
    // total 2 frames.
    ASSERT_TRUE(writer->write(std::vector<float>{0.5f, -0.5f, 0.25f}));  // the torn frame is left out
    ASSERT_TRUE(writer->write(std::vector<float>{1.0f, -1.0f}));
    EXPECT_EQ(writer->frames_written(), 2u);
    ASSERT_TRUE(writer->finish());
    expect_float_wav(read_file(path), 2, {0.5f, -0.5f, 1.0f, -1.0f});
}

TEST(WavWriter, AFileLeftWithoutFinishIsCompletedAnyway) {
    test::TempDir dir;
    const auto path = dir.path() / "dropped.wav";
    {
        auto writer = WavWriter::create(path, 48000, 2);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(std::vector<float>{0.1f, 0.2f}));
    }
    expect_float_wav(read_file(path), 1, {0.1f, 0.2f});
    // finish with nothing written gives a 58-byte file whose counts are all zero.
    auto empty = WavWriter::create(dir.path() / "empty.wav", 48000, 2);
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->finish());
    expect_float_wav(read_file(dir.path() / "empty.wav"), 0, {});
}

TEST(WavWriter, AnUnwritablePathIsAnErrorNamingIt) {
    const auto writer = WavWriter::create("/nonexistent-dir/out.wav", 48000, 2);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().message(), "cannot create the WAV file /nonexistent-dir/out.wav");
    // The cause is the OS's text and number for the missing directory.
    EXPECT_EQ(writer.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

}  // namespace
}  // namespace velmora
