#pragma once

// What velmora-listen writes with --output wav:PATH, read back: its header sizes and samples.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmora::test {

struct WavContents {
    std::uint32_t riff_size = 0;
    std::uint32_t data_size = 0;
    std::size_t file_size = 0;
    std::vector<float> samples;  // interleaved stereo
};

// The listener's 58-byte header (float format with its fact chunk), then the samples; a file
// shorter than the header has no samples.
WavContents read_wav(const std::filesystem::path& path);

// The last `seconds` of interleaved stereo at 48 kHz.
std::vector<float> tail(const std::vector<float>& samples, double seconds);

}  // namespace velmora::test
