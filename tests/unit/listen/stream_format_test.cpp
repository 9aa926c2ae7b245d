/*
 * Tests parse_stream_format and check_playable. parse_stream_format turns the sender's first
 * message, a flat JSON object, into a StreamFormat. check_playable accepts only the format the
 * listener plays. Parsing refuses text that is not such an object with the required fields and
 * strict JSON integers. check_playable then names the refused format in its message. Messages that
 * do not parse are shown in the refusal, escaped and cut short.
 */
#include "listen/stream_format.hpp"

#include <gtest/gtest.h>

#include "audio/pcm_format.hpp"

namespace velmora {
namespace {

TEST(StreamFormat, TheSendersMessageIsPlayable) {
    // FORMAT_MESSAGE is the message from pcm_format.hpp, so the listener must parse and play it
    // unchanged.
    const auto format = parse_stream_format(FORMAT_MESSAGE);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codec, "pcm_f32le");
    EXPECT_EQ(format->sample_rate, 48000u);
    EXPECT_EQ(format->channels, 2u);
    EXPECT_EQ(format->chunk_ms, 20u);
    EXPECT_TRUE(check_playable(format.value()));
}

TEST(StreamFormat, AnotherFormatIsRefusedNamingIt) {
    // A null refusal marks a message the parser must refuse. Every other message must parse and
    // then fail check_playable with exactly that text. The chunk length is named only when the
    // message gives one other than 20 ms.
    const struct {
        const char* message;
        const char* refusal;
    } cases[] = {
        {R"({"type":"format","codec":"pcm_s16le","sampleRate":48000,"channels":2})",
         "the sender streams another format: pcm_s16le, 48000 Hz, 2 channels"},
        {R"({ "type" : "format", "codec":"pcm_f32le", "sampleRate":44100, "channels":2, "extra":[]})", nullptr},
        {R"({"type":"format","codec":"pcm_f32le","sampleRate":44100,"channels":2,"chunkMs":10})",
         "the sender streams another format: pcm_f32le, 44100 Hz, 2 channels, 10 ms chunks"},
        {R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":1,"chunkMs":20})",
         "the sender streams another format: pcm_f32le, 48000 Hz, 1 channels"},
        {R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":40})",
         "the sender streams another format: pcm_f32le, 48000 Hz, 2 channels, 40 ms chunks"},
        {R"({"type":"format","codec":"pcm\u001b[2J","sampleRate":48000,"channels":2})",
         "the sender streams another format: pcmu001b[2J, 48000 Hz, 2 channels"},
        {"{\"type\":\"format\",\"codec\":\"x\x1b]0;t\x07\",\"sampleRate\":1,\"channels\":2}",
         "the sender streams another format: x\\x1b]0;t\\x07, 1 Hz, 2 channels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto format = parse_stream_format(c.message);
        if (!c.refusal) {
            EXPECT_FALSE(format);  // not a flat object: refused before its fields are read
            continue;
        }
        // These cases parse, so the refusal under test comes from check_playable, not from the
        // parser.
        ASSERT_TRUE(format) << format.error().one_line();
        const auto playable = check_playable(format.value());
        ASSERT_FALSE(playable);
        EXPECT_EQ(playable.error().message(), c.refusal);
    }
}

TEST(StreamFormat, AMessageWithoutAChunkLengthIsPlayable) {
    const auto format = parse_stream_format(R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2})");
    ASSERT_TRUE(format);
    // chunkMs is optional: when it is missing, the field is nullopt rather than a default.
    EXPECT_EQ(format->chunk_ms, std::nullopt);
    EXPECT_TRUE(check_playable(format.value()));
}

// A message that is not a format message is shown in the refusal: escaped and cut.
TEST(StreamFormat, ARefusedMessageIsShownEscapedAndCut) {
    // The newlines come back as backslash-n, so the sender's text cannot add lines of its own to
    // the printed refusal.
    const auto lines = parse_stream_format("x\nError: forged\n");
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message(), "the sender's first message is not a format message: x\\nError: forged\\n");
    // A 10,000-character message must give a refusal under 300 characters, so the quoted text is
    // cut.
    const auto long_message = parse_stream_format(std::string(10'000, 'a'));
    ASSERT_FALSE(long_message);
    EXPECT_LT(long_message.error().message().size(), 300u);
}

TEST(StreamFormat, MessagesThatAreNoFormatAreRefused) {
    // Each message must fail to parse. They cover empty text, an object without the format fields,
    // a non-object, a wrong type, missing fields, a quoted or fractional rate, an unclosed object,
    // trailing text, and number spellings that JSON does not allow.
    for (const char* message :
         {"", "{}", "[]", R"({"type":"hello"})", R"({"type":"format","codec":"pcm_f32le"})",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":"48000","channels":2})",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":48000.5,"channels":2})",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2)",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2} x)",
          // Numbers no JSON holds, which a lax number parser would take.
          R"({"type":"format","codec":"pcm_f32le","sampleRate":nan,"channels":2})",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":NaN})",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":inf,"channels":2})",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":-infinity,"channels":2})",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":nan})",
          R"({"type":"format","codec":"pcm_f32le","sampleRate":1e999,"channels":2})"}) {
        SCOPED_TRACE(message);
        EXPECT_FALSE(parse_stream_format(message));
    }
}

}  // namespace
}  // namespace velmora
