/*
 * Writes interleaved float samples after a 58-byte header whose size fields stay zero until finish
 * seeks back and rewrites them from samples_written_. create writes the placeholder header, and
 * write appends whole frames up to the 32-bit RIFF limit. finish, or the destructor, completes the
 * header once and closes the file; after that, write refuses.
 */
#include "listen/wav_writer.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace velmora {
namespace {

// Header fields and samples are copied in native byte order, so only a little-endian host yields a
// valid file.
static_assert(std::endian::native == std::endian::little, "WAV data is little-endian, as this build writes it");

constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
// Worked: the RIFF header is 12, the fmt header 8 plus 18, the fact chunk 12 and the data header
// 8, which totals 58.
constexpr std::uint32_t HEADER_BYTES = 58;  // RIFF + fmt (18) + fact + data headers
// A RIFF size is 32-bit: stop adding samples once the next would not be counted.
constexpr std::uint64_t MAX_DATA_BYTES = std::numeric_limits<std::uint32_t>::max() - HEADER_BYTES;

template <class T>
void put(std::array<unsigned char, HEADER_BYTES>& header, std::size_t at, T value) {
    std::memcpy(header.data() + at, &value, sizeof value);
}

std::array<unsigned char, HEADER_BYTES> wav_header(std::uint32_t sample_rate, std::uint16_t channels,
                                                   std::uint64_t samples) {
    const auto data_bytes = static_cast<std::uint32_t>(samples * sizeof(float));
    const auto frames = static_cast<std::uint32_t>(samples / channels);
    std::array<unsigned char, HEADER_BYTES> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after its own first 8 bytes.
    put<std::uint32_t>(h, 4, HEADER_BYTES - 8 + data_bytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put<std::uint32_t>(h, 16, 18);
    put<std::uint16_t>(h, 20, WAVE_FORMAT_IEEE_FLOAT);
    put<std::uint16_t>(h, 22, channels);
    put<std::uint32_t>(h, 24, sample_rate);
    // Bytes per second; for 48000 Hz stereo this is 48000 × 2 × 4 = 384000.
    put<std::uint32_t>(h, 28, static_cast<std::uint32_t>(std::uint64_t{sample_rate} * channels * sizeof(float)));
    put<std::uint16_t>(h, 32, static_cast<std::uint16_t>(channels * sizeof(float)));
    put<std::uint16_t>(h, 34, 32);
    put<std::uint16_t>(h, 36, 0);
    std::memcpy(h.data() + 38, "fact", 4);
    put<std::uint32_t>(h, 42, 4);
    put<std::uint32_t>(h, 46, frames);
    std::memcpy(h.data() + 50, "data", 4);
    put<std::uint32_t>(h, 54, data_bytes);
    return h;
}

}  // namespace

WavWriter::WavWriter(std::unique_ptr<std::FILE, CloseFile> file, std::filesystem::path path, std::uint32_t sample_rate,
                     std::uint16_t channels)
    : file_(std::move(file)), path_(std::move(path)), sample_rate_(sample_rate), channels_(channels) {}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                    std::uint16_t channels) {
    std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.string().c_str(), "wb"));
    if (!file) {
        return system_error("cannot create the WAV file " + path.string(), errno);
    }
    const auto header = wav_header(sample_rate, channels, 0);
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) {
        return system_error("cannot write the WAV file " + path.string(), errno);
    }
    return WavWriter(std::move(file), path, sample_rate, channels);
}

WavWriter::~WavWriter() {
    if (file_) {
        (void)finish();
    }
}

Result<void> WavWriter::write(std::span<const float> samples) {
    if (!file_) {
        return Error("the WAV file " + path_.string() + " is already finished");
    }
    // Every write stops at MAX_DATA_BYTES, so the bytes already written never exceed it and this
    // subtraction stays non-negative.
    const std::uint64_t room = (MAX_DATA_BYTES - samples_written_ * sizeof(float)) / sizeof(float);
    std::size_t count = samples.size() > room ? static_cast<std::size_t>(room) : samples.size();
    // Trimmed to whole frames: with 2 channels, an offer of 5 samples writes 4 and the last is not
    // kept.
    count -= count % channels_;
    if (std::fwrite(samples.data(), sizeof(float), count, file_.get()) != count) {
        return system_error("cannot write the WAV file " + path_.string(), errno);
    }
    samples_written_ += count;
    return {};
}

Result<void> WavWriter::finish() {
    if (!file_) {
        return {};
    }
    const auto header = wav_header(sample_rate_, channels_, samples_written_);
    const bool written = std::fseek(file_.get(), 0, SEEK_SET) == 0 &&
                         std::fwrite(header.data(), 1, header.size(), file_.get()) == header.size() &&
                         std::fflush(file_.get()) == 0;
    // errno is read before reset, since closing the file can change it.
    const int error = errno;
    // The file closes whether or not the header went in, so a later finish returns success and
    // write refuses.
    file_.reset();
    if (!written) {
        return system_error("cannot complete the WAV file " + path_.string(), error);
    }
    return {};
}

}  // namespace velmora
