/*
 * Reads the listener's WAV output back at fixed offsets inside its 58-byte header rather than
 * walking chunks. Also slices the last seconds of interleaved stereo samples.
 */
#include "e2e/support/wav_file.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velmora::test {

WavContents read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    WavContents wav;
    wav.file_size = bytes.size();
    if (bytes.size() < 58) {
        return wav;
    }
    std::memcpy(&wav.riff_size, bytes.data() + 4, 4);
    std::memcpy(&wav.data_size, bytes.data() + 54, 4);
    // Trailing bytes short of a whole float are dropped.
    wav.samples.resize((bytes.size() - 58) / sizeof(float));
    std::memcpy(wav.samples.data(), bytes.data() + 58, wav.samples.size() * sizeof(float));
    return wav;
}

std::vector<float> tail(const std::vector<float>& samples, double seconds) {
    // Two samples per frame at 48 kHz, so 0.5 s gives 48000 samples; a shorter vector is returned
    // whole.
    const auto count = static_cast<std::size_t>(seconds * 48000) * 2;
    return {samples.end() - static_cast<std::ptrdiff_t>(std::min(count, samples.size())), samples.end()};
}

}  // namespace velmora::test
