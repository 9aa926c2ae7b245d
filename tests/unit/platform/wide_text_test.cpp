// The UTF-16 conversions every Windows file relies on: system texts, paths, arguments. The
// Windows tests run in an English and in a Korean locale (ANSI code page 949), where a text
// that took the narrow road would come out in the code page's bytes instead of UTF-8.

#include "core/windows/wide_text.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <winsock2.h>
#include <windows.h>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "core/windows/message_table.hpp"
#include "platform/path_text.hpp"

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
    EXPECT_EQ(wide_from_utf8("a\xFF"
                             "b"),
              L"a\uFFFDb");
}

// Set by the Windows test run: "ko" when Wine runs as a Korean Windows.
bool korean_locale() {
    const char* locale = std::getenv("VELMORA_TEST_WINDOWS_LOCALE");
    return locale != nullptr && std::string(locale) == "ko";
}

TEST(MessageTable, AMessageKeepsItsWordsAndFullStopWithoutTheLineEnd) {
    EXPECT_EQ(message_text_from_wide(L"\uC811\uADFC\uC774 \uAC70\uBD80\uB418\uC5C8\uC2B5\uB2C8\uB2E4.\r\n"),
              "\xEC\xA0\x91\xEA\xB7\xBC\xEC\x9D\xB4 \xEA\xB1\xB0\xEB\xB6\x80\xEB\x90\x98\xEC\x97\x88\xEC\x8A\xB5"
              "\xEB\x8B\x88\xEB\x8B\xA4.");  // "접근이 거부되었습니다."
    EXPECT_EQ(message_text_from_wide(L"Access denied.\r\n"), "Access denied.");
    EXPECT_EQ(message_text_from_wide(L"\r\n"), "");
}

// However a system error reaches the text (a std::error_code, or a Boost one from Asio), it
// is the table's own text as UTF-8, whatever the ANSI code page.
TEST(MessageTable, SystemErrorsOfEveryRouteReadTheTablesTextAsUtf8) {
    for (const int code : {WSAEACCES, WSAECONNREFUSED, static_cast<int>(ERROR_FILE_NOT_FOUND)}) {
        SCOPED_TRACE(code);
        const std::string text = os_error_text(std::error_code(code, std::system_category()));
        EXPECT_EQ(os_error_text(boost::system::error_code(code, boost::system::system_category())), text);
        EXPECT_TRUE(is_valid_utf8(text)) << text;
        const auto table = windows_message_text(static_cast<unsigned long>(code));
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(text, *table + " (os error " + std::to_string(code) + ")");
        EXPECT_EQ(table->back(), '.') << *table;
        if (korean_locale()) {
            EXPECT_GE(static_cast<unsigned char>(table->front()), 0x80) << "not the Korean text: " << *table;
        }
    }
}

TEST(PathText, UtfEightTextNamesTheSamePathInUtfSixteen) {
    const std::string utf8 = "C:\\\xEC\x9D\x8C\xEC\x95\x85\\\xEC\x83\x81\xED\x83\x9C.txt";  // C:\음악\상태.txt
    const std::filesystem::path path = path_from_utf8(utf8);
    EXPECT_EQ(path.native(), L"C:\\\uC74C\uC545\\\uC0C1\uD0DC.txt");
    EXPECT_EQ(path_text(path), utf8);
    EXPECT_EQ(path_text(path.parent_path()), "C:\\\xEC\x9D\x8C\xEC\x95\x85");
}

}  // namespace
}  // namespace velmora
