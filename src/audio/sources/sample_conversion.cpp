/*
 * Plain lookups over SampleFormat: a display name, whether the device source converts it, and its
 * bytes per sample.
 */
#include "audio/sources/sample_conversion.hpp"

namespace velmora {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::i8: return "I8";
        case SampleFormat::i16: return "I16";
        case SampleFormat::i24: return "I24";
        case SampleFormat::i32: return "I32";
        case SampleFormat::i64: return "I64";
        case SampleFormat::u8: return "U8";
        case SampleFormat::u16: return "U16";
        case SampleFormat::u32: return "U32";
        case SampleFormat::u64: return "U64";
        case SampleFormat::f32: return "F32";
        case SampleFormat::f64: return "F64";
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return "?";
}

bool is_convertible(SampleFormat format) {
    // These are exactly the three formats for_each_stereo_frame handles; any other yields no
    // frames there.
    return format == SampleFormat::i16 || format == SampleFormat::u16 || format == SampleFormat::f32;
}

std::size_t sample_size(SampleFormat format) {
    switch (format) {
        case SampleFormat::i8:
        case SampleFormat::u8: return 1;
        case SampleFormat::i16:
        case SampleFormat::u16: return 2;
        case SampleFormat::i24: return 3;
        case SampleFormat::i32:
        case SampleFormat::u32:
        case SampleFormat::f32: return 4;
        case SampleFormat::i64:
        case SampleFormat::u64:
        case SampleFormat::f64: return 8;
    }
    // For a value outside the enumerators, so a size computed from it comes out as zero.
    return 0;
}

}  // namespace velmora
