/*
 * Tests the text helpers. format_byte_count picks B, KB or MB with one decimal, and format_level
 * prints three decimals. The Unicode helpers split and trim on Unicode white space, check UTF-8
 * and replace bad bytes. printable_text escapes untrusted text and cuts it at 200 characters.
 */
#include "core/text_format.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/unicode.hpp"

namespace velmora {
namespace {

TEST(TextFormat, ByteCounts) {
    // Counts below 1024 print whole. From 1024 they are divided by 1024 with one decimal, so 7680
    // gives 7.5 KB. MB starts only at 1048576, so 1048575 shows as 1024.0 KB rather than 1.0 MB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},      {1024, "1.0 KB"},
        {7680, "7.5 KB"},    {76800, "75.0 KB"},    {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {11796480, "11.2 MB"}, {11901338, "11.4 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(format_byte_count(bytes), text) << bytes;
    }
}

TEST(TextFormat, LevelsHaveThreeDecimalsWithTiesToEven) {
    // 0.0625 and 0.1875 are exact in float, so they are true ties. They round to the even last
    // digit: 0.062 and 0.188.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.000"}, {0.0625f, "0.062"}, {0.1875f, "0.188"}, {0.4567f, "0.457"},
        {1.0f, "1.000"}, {0.12f, "0.120"},   {1.5f, "1.500"},    {-0.0625f, "-0.062"},
    };
    for (const auto& [level, text] : cases) {
        EXPECT_EQ(format_level(level), text) << level;
    }
}

TEST(Unicode, SplitsAtEveryUnicodeSpaceAndKeepsOtherText) {
    // U+0085, U+1680, U+2009, U+202F, U+205F and U+3000 all separate words. The empty pieces at
    // the ends and between neighbouring spaces are dropped.
    EXPECT_EQ(split_unicode_whitespace("\u0085a\u1680b\u2009c\u202f\u205fd\u3000"),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(split_unicode_whitespace("\u200bx"), (std::vector<std::string>{"\u200bx"}))
        << "a zero-width space is not white space";
    // Vertical tab, form feed, carriage return and line feed count as white space as well.
    EXPECT_TRUE(split_unicode_whitespace("\v\f\r\n").empty());
}

TEST(Unicode, TrimAndValidity) {
    // Trimming removes U+3000, ordinary spaces, newlines and U+00A0 from both ends.
    EXPECT_EQ(trim_unicode_whitespace("\u3000 TCC\n\u00a0"), "TCC");
    EXPECT_EQ(trim_unicode_whitespace(" \n "), "");
    EXPECT_TRUE(is_valid_utf8("한국어 ok"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // cut short
    // The invalid byte becomes U+FFFD, the replacement character, and the text around it is kept.
    EXPECT_EQ(to_utf8_lossy("a\xffz"), "a\uFFFDz");
}

// What a hostile peer sends must not reach a terminal as it is: no escape sequence, no line
// of its own, no reordering, and no unbounded length.
TEST(Unicode, PrintableTextEscapesWhatWouldActOnATerminalAndCutsLongText) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"pcm_f32le", "pcm_f32le"},
        {"\xEC\x86\x8C\xEB\xA6\xAC \xF0\x9F\x8E\xB5", "\xEC\x86\x8C\xEB\xA6\xAC \xF0\x9F\x8E\xB5"},  // Hangul, emoji
        {"a\nError: forged\r\n", "a\\nError: forged\\r\\n"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"csi\xC2\x9B"
         "2J",
         "csi\\u{9b}2J"},                               // C1 control, as UTF-8
        {"\xE2\x80\xAEreversed", "\\u{202e}reversed"},  // bidirectional override
        {"line\xE2\x80\xA8sep", "line\\u{2028}sep"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(201, 'x'), std::string(200, 'x') + "\xE2\x80\xA6"},
        {std::string(10'000'000, 'y'), std::string(200, 'y') + "\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable_text(c.text), c.shown) << c.shown.substr(0, 40);
    }
    // With a limit of 1, the cut falls after the first whole character, never inside its three
    // bytes, and then the ellipsis is added.
    EXPECT_EQ(printable_text("\xEC\x86\x8C\xEB\xA6\xAC", 1), "\xEC\x86\x8C\xE2\x80\xA6");  // cut between characters
}

}  // namespace
}  // namespace velmora
