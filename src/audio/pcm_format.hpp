#pragma once

// The one audio format of the whole system: what the capture helpers write, what the sources
// cut into chunks, what the hub carries, what the stream sends and what the pairing URL and
// the window announce. Header-only, so the helpers and the bench tools can share it without
// linking the audio layer.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora {

inline constexpr std::string_view CODEC_NAME = "pcm_f32le";
inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::uint16_t CHANNELS = 2;
inline constexpr std::size_t BYTES_PER_SAMPLE = 4;  // IEEE 754 binary32, little-endian
inline constexpr std::size_t BYTES_PER_FRAME = BYTES_PER_SAMPLE * CHANNELS;
inline constexpr std::uint64_t CHUNK_MS = 20;
inline constexpr std::size_t CHUNK_FRAMES = SAMPLE_RATE * CHUNK_MS / 1000;
inline constexpr std::size_t CHUNK_BYTES = CHUNK_FRAMES * BYTES_PER_FRAME;

// The stream's first message. Written out in full because its bytes are fixed; the asserts
// below tie its numbers to the constants above.
inline constexpr std::string_view FORMAT_MESSAGE =
    R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20})";

static_assert(BYTES_PER_FRAME == 8);
static_assert(CHUNK_FRAMES == 960);
static_assert(CHUNK_BYTES == 7680);
static_assert(CHUNK_FRAMES * 1000 == SAMPLE_RATE * CHUNK_MS, "a chunk holds a whole number of frames");
static_assert(FORMAT_MESSAGE.size() == 82);
static_assert(FORMAT_MESSAGE.find(R"("codec":"pcm_f32le")") != std::string_view::npos && CODEC_NAME == "pcm_f32le");
static_assert(FORMAT_MESSAGE.find(R"("sampleRate":48000,)") != std::string_view::npos && SAMPLE_RATE == 48000);
static_assert(FORMAT_MESSAGE.find(R"("channels":2,)") != std::string_view::npos && CHANNELS == 2);
static_assert(FORMAT_MESSAGE.find(R"("chunkMs":20})") != std::string_view::npos && CHUNK_MS == 20);

}  // namespace velmora
