#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/text_format.hpp"
#include "core/unicode.hpp"

namespace velmora {
namespace {

TEST(TextFormat, ByteCounts) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},      {1024, "1.0 KB"},     {7680, "7.5 KB"},
        {76800, "75.0 KB"},  {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {11796480, "11.2 MB"},
        {11901338, "11.4 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(format_byte_count(bytes), text) << bytes;
    }
}

TEST(TextFormat, LevelsHaveThreeDecimalsWithTiesToEven) {
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.000"}, {0.0625f, "0.062"}, {0.1875f, "0.188"}, {0.4567f, "0.457"},
        {1.0f, "1.000"}, {0.12f, "0.120"},   {1.5f, "1.500"},    {-0.0625f, "-0.062"},
    };
    for (const auto& [level, text] : cases) {
        EXPECT_EQ(format_level(level), text) << level;
    }
}

TEST(Unicode, SplitsAtEveryUnicodeSpaceAndKeepsOtherText) {
    EXPECT_EQ(split_unicode_whitespace("\u0085a\u1680b\u2009c\u202f\u205fd\u3000"),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(split_unicode_whitespace("\u200bx"), (std::vector<std::string>{"\u200bx"}))
        << "a zero-width space is not white space";
    EXPECT_TRUE(split_unicode_whitespace("\v\f\r\n").empty());
}

TEST(Unicode, TrimAndValidity) {
    EXPECT_EQ(trim_unicode_whitespace("\u3000 TCC\n\u00a0"), "TCC");
    EXPECT_EQ(trim_unicode_whitespace(" \n "), "");
    EXPECT_TRUE(is_valid_utf8("한국어 ok"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));           // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));       // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));   // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));           // cut short
    EXPECT_EQ(to_utf8_lossy("a\xffz"), "a\uFFFDz");
}

}  // namespace
}  // namespace velmora
