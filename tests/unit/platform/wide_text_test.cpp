// The UTF-16 conversions every Windows file relies on: system texts, paths, arguments.

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide_text.hpp"

namespace velmora {
namespace {

const std::string REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

TEST(WideText, HangulAndAstralCharactersRoundTrip) {
    const std::wstring wide = L"\uC18C\uB9AC \U0001F3B5";  // "소리 🎵": a surrogate pair on Windows
    const std::string utf8 = "\xEC\x86\x8C\xEB\xA6\xAC \xF0\x9F\x8E\xB5";
    EXPECT_EQ(utf8_from_wide(wide), utf8);
    EXPECT_EQ(strict_utf8_from_wide(wide), utf8);
    EXPECT_EQ(wide_from_utf8(utf8), wide);
    EXPECT_EQ(utf8_from_wide(L""), "");
    EXPECT_EQ(wide_from_utf8(""), L"");
}

TEST(WideText, UnpairedSurrogatesAreReplacedOrRefused) {
    const std::wstring lone_high = std::wstring(L"a") + static_cast<wchar_t>(0xD83C) + L"b";
    EXPECT_EQ(utf8_from_wide(lone_high), "a" + REPLACEMENT + "b");
    EXPECT_EQ(strict_utf8_from_wide(lone_high), std::nullopt);
}

TEST(WideText, InvalidUtf8BecomesTheReplacementCharacter) {
    EXPECT_EQ(wide_from_utf8("a\xFF" "b"), L"a\uFFFDb");
}

}  // namespace
}  // namespace velmora
