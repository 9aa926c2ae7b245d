#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "core/result.hpp"

namespace velmora {

// A WAV file of 32-bit float samples. The header's sizes are written as zero first and filled
// in by finish() (and by the destructor, if finish was not called), so an interrupted listener
// still leaves a file that players read to its last whole frame.
class WavWriter {
public:
    static Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                    std::uint16_t channels);

    WavWriter(WavWriter&&) noexcept = default;
    WavWriter& operator=(WavWriter&&) noexcept = default;
    ~WavWriter();

    Result<void> write(std::span<const float> samples);

    // Writes the final sizes into the header and closes the file.
    Result<void> finish();

    std::uint64_t frames_written() const noexcept { return samples_written_ / channels_; }

private:
    struct CloseFile {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    WavWriter(std::unique_ptr<std::FILE, CloseFile> file, std::filesystem::path path, std::uint32_t sample_rate,
              std::uint16_t channels);

    std::unique_ptr<std::FILE, CloseFile> file_;
    std::filesystem::path path_;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t channels_ = 0;
    std::uint64_t samples_written_ = 0;
};

}  // namespace velmora
