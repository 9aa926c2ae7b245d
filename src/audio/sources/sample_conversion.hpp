#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

// Sample types an input device may deliver, named as the views show them.
enum class SampleFormat { i8, i16, i24, i32, i64, u8, u16, u32, u64, f32, f64 };

std::string_view sample_format_name(SampleFormat format);  // "I16", "F32", ...

// The formats the device source converts; any other makes it fail.
bool is_convertible(SampleFormat format);

std::size_t sample_size(SampleFormat format);

// x / 32768 and (x - 32768) / 32768: full scale maps to [-1, 1), no clamping.
constexpr float i16_to_f32(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
constexpr float u16_to_f32(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }

// Calls `frame(left, right)` for each whole frame of `channels` interleaved samples in
// `samples` (a convertible format): left is sample 0, right sample 1 (sample 0 again for a
// single channel); further channels are ignored.
template <class Frame>
void for_each_stereo_frame(std::span<const std::byte> samples, SampleFormat format, unsigned channels, Frame&& frame);

}  // namespace velmora

#include "audio/sources/sample_conversion_impl.hpp"
