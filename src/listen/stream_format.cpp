/*
 * Turns a sender's first message, a flat JSON object, into a StreamFormat and checks it against
 * the one format this build plays. Every refusal names the offending message or format and gives a
 * cause.
 */
#include "listen/stream_format.hpp"

#include "audio/pcm_format.hpp"
#include "core/unicode.hpp"
#include "listen/flat_json.hpp"

namespace velmora {
namespace {

Error not_a_format(std::string_view message, std::string cause) {
    // The message goes through printable_text before it joins the error text.
    return Error("the sender's first message is not a format message: " + printable_text(message), {std::move(cause)});
}

}  // namespace

Result<StreamFormat> parse_stream_format(std::string_view message) {
    const auto fields = read_flat_json_object(message);
    if (!fields) {
        return not_a_format(message, "it is not a flat JSON object");
    }
    const auto text = [&](std::string_view name) { return json_text(*fields, name); };
    const auto count = [&](std::string_view name) { return json_count(*fields, name); };
    const std::string* type = text("type");
    // A missing or non-text type field gives a null pointer and is refused just like a wrong
    // value.
    if (!type || *type != "format") {
        return not_a_format(message, "its type is not \"format\"");
    }
    const std::string* codec = text("codec");
    const auto rate = count("sampleRate");
    const auto channels = count("channels");
    if (!codec || !rate || !channels) {
        return not_a_format(message, "it needs a codec text and whole numbers for sampleRate and channels");
    }
    // chunkMs is read only after the three required fields pass; when count gives nothing it stays
    // empty.
    return StreamFormat{*codec, *rate, *channels, count("chunkMs")};
}

Result<void> check_playable(const StreamFormat& format) {
    // An absent chunk length is accepted. Only a stated one must equal CHUNK_MS, and only a
    // mismatched one is named in the refusal.
    const bool chunk_fits = !format.chunk_ms || *format.chunk_ms == CHUNK_MS;
    if (format.codec == CODEC_NAME && format.sample_rate == SAMPLE_RATE && format.channels == CHANNELS && chunk_fits) {
        return {};
    }
    std::string named = printable_text(format.codec) + ", " + std::to_string(format.sample_rate) + " Hz, " +
                        std::to_string(format.channels) + " channels";
    if (!chunk_fits) {
        named += ", " + std::to_string(*format.chunk_ms) + " ms chunks";
    }
    return Error("the sender streams another format: " + named,
                 {"velmora-listen plays pcm_f32le, 48000 Hz, 2 channels in 20 ms chunks"});
}

}  // namespace velmora
