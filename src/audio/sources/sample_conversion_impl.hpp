/*
 * Implements for_each_stereo_frame. The public template picks the sample type and converter from
 * the format. for_each_frame_of then walks the bytes one frame at a time and reads only the first
 * one or two samples of each.
 */
#pragma once

// Template bodies of sample_conversion.hpp.

#include <cstring>

namespace velmora::detail {

template <class Sample>
Sample load_sample(const std::byte* at) {
    Sample value;
    // memcpy reads the sample without needing the bytes to be aligned for Sample.
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class Sample, class Convert, class Frame>
void for_each_frame_of(std::span<const std::byte> samples, unsigned channels, Convert convert, Frame& frame) {
    const std::size_t frame_bytes = sizeof(Sample) * channels;
    const std::size_t right_offset = channels > 1 ? sizeof(Sample) : 0;
    // Trailing bytes short of a whole frame are skipped: 10 bytes of two-channel i16 (4-byte
    // frames) give two frames.
    for (std::size_t at = 0; at + frame_bytes <= samples.size(); at += frame_bytes) {
        const std::byte* first = samples.data() + at;
        frame(convert(load_sample<Sample>(first)), convert(load_sample<Sample>(first + right_offset)));
    }
}

}  // namespace velmora::detail

namespace velmora {

template <class Frame>
void for_each_stereo_frame(std::span<const std::byte> samples, SampleFormat format, unsigned channels, Frame&& frame) {
    // Zero channels would make the frame size zero, and the frame loop would never advance.
    if (channels == 0) {
        return;
    }
    switch (format) {
        case SampleFormat::i16: detail::for_each_frame_of<std::int16_t>(samples, channels, i16_to_f32, frame); break;
        case SampleFormat::u16: detail::for_each_frame_of<std::uint16_t>(samples, channels, u16_to_f32, frame); break;
        case SampleFormat::f32:
            detail::for_each_frame_of<float>(
                samples, channels, [](float x) { return x; }, frame);
            break;
        default: break;
    }
}

}  // namespace velmora
