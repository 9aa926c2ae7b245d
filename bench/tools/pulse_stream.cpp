/*
 * Opens PulseAudio simple-API streams for playback and recording in one fixed sample format,
 * setting only the buffer attribute each direction needs. Every other pa_buffer_attr field is left
 * for the server to choose.
 */
#include "pulse_stream.hpp"

#include <cstdint>

#include "audio/pcm_format.hpp"

namespace velmora::bench {

namespace {

constexpr pa_sample_spec WIRE_FORMAT{PA_SAMPLE_FLOAT32LE, SAMPLE_RATE, CHANNELS};
// All bits set is the value PulseAudio reads as "let the server pick" for a pa_buffer_attr field.
constexpr auto UNSET = static_cast<std::uint32_t>(-1);

// Frame counts become byte counts; with 32-bit float stereo, 480 frames would be 3840 bytes.
std::uint32_t bytes_of(std::size_t frames) { return static_cast<std::uint32_t>(frames * BYTES_PER_FRAME); }

}  // namespace

PulseStream open_player(const char* client, const char* stream, std::size_t buffer_frames, int& error) {
    // The second field is tlength, the amount of audio kept queued ahead of the sink.
    const pa_buffer_attr attributes{UNSET, bytes_of(buffer_frames), UNSET, UNSET, UNSET};
    return PulseStream(pa_simple_new(nullptr, client, PA_STREAM_PLAYBACK, nullptr, stream, &WIRE_FORMAT, nullptr,
                                     &attributes, &error));
}

PulseStream open_recorder(const char* client, const char* device, const char* stream, std::size_t fragment_frames,
                          int& error) {
    // The last field is fragsize, how much audio the server gathers before a read is delivered.
    const pa_buffer_attr attributes{UNSET, UNSET, UNSET, UNSET, bytes_of(fragment_frames)};
    return PulseStream(
        pa_simple_new(nullptr, client, PA_STREAM_RECORD, device, stream, &WIRE_FORMAT, nullptr, &attributes, &error));
}

}  // namespace velmora::bench
