/*
 * Checks the JSON writer's three pieces: string escaping, float formatting and the object builder.
 * Escaping is tested with fixed pairs of input and expected output. Floats are pinned to chosen
 * forms, then a sweep over sampled bit patterns requires each output to pass a local
 * number-grammar check, contain a dot or an exponent, read back through strtof to identical bits,
 * and carry the same significant digits as the shortest scientific form from std::to_chars. The
 * object test chains writer calls and compares the finished text with one literal.
 */
#include "web/json_writer.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(JsonString, EscapesQuotesBackslashAndControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"\x7f / '", "\"\x7f / '\""},
        {"오디오 · ok", "\"오디오 · ok\""},
    };
    for (const auto& [text, json] : cases) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, json);
    }
}

// NaN and both infinities, which JSON cannot express, come out as null. Whole values keep a
// trailing .0, and small values stay in plain decimal down to 1e-6, while 1e-7 and 1e13 switch to
// exponent form with no plus sign and no leading zeros in the exponent.
TEST(JsonFloat, ChosenForms) {
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.0f, "1.0"},
        {0.5f, "0.5"},
        {0.12f, "0.12"},
        {0.1f, "0.1"},
        {0.0625f, "0.0625"},
        {-0.25f, "-0.25"},
        {123456.0f, "123456.0"},
        {16777216.0f, "16777216.0"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {1e13f, "1e13"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        // Streaming the value into the failure message names the input that failed.
        EXPECT_EQ(json_float(value), text) << value;
    }
}

// Follows JSON's number grammar: an optional minus, then a lone 0 or a run of digits, an optional
// fraction with at least one digit, and an optional exponent with an optional sign and at least
// one digit. Anything left over fails the final length check, so "0123" is refused because i stops
// at 1 of 4, and "1." is refused because the fraction has no digits.
bool is_json_number(const std::string& text) {
    std::size_t i = 0;
    // Advances i over digits and reports whether it consumed at least one; the cast to unsigned
    // char keeps isdigit defined for bytes above 0x7f.
    auto digits = [&] {
        const auto start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        return i > start;
    };
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == text.size();
}

TEST(JsonFloat, EveryFormIsValidJsonShortestAndReadsBackExactly) {
    // A stride through all bit patterns covers every exponent and both signs.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        // Infinity and NaN patterns are skipped because they are written as null, not as numbers.
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = json_float(value);
        ASSERT_TRUE(is_json_number(text)) << text;
        // A dot or an exponent marks the text as a float, so a whole value such as 1 must never
        // appear as a bare integer.
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
        const float back = std::strtof(text.c_str(), nullptr);
        // Comparing bit patterns rather than float values makes -0.0 and 0.0 differ, so the sign
        // of zero must survive the round trip.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;

        char shortest[32];
        // Without a precision argument, to_chars gives the shortest digits that read back to the
        // same float, which serves as the reference for "shortest".
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
        const std::string reference(shortest, end);
        // Reduces a number to the digits before any exponent, with leading and trailing zeros
        // dropped, so the digit position does not matter: 0.000001 and 1e-06 both give "1". Zero
        // gives an empty string, and the sign is ignored.
        auto significant = [](const std::string& s) {
            std::string digits;
            for (const char c : s.substr(0, s.find('e'))) {
                if (std::isdigit(static_cast<unsigned char>(c))) {
                    digits += c;
                }
            }
            const auto first = digits.find_first_not_of('0');
            digits = first == std::string::npos ? "" : digits.substr(first);
            while (!digits.empty() && digits.back() == '0') {
                digits.pop_back();
            }
            return digits;
        };
        // Equal digit strings mean json_float uses no more significant digits than the shortest
        // form.
        ASSERT_EQ(significant(text), significant(reference)) << text << " vs " << reference;
    }
}

// Members come out in call order, joined by commas with no spaces. The largest uint64 value is
// written in full, a null string pointer gives null, and a pointed-to string is escaped.
TEST(JsonObject, MembersInOrderWithoutWhiteSpace) {
    const std::string missing_text;
    const std::string error = "a\"b";
    JsonObjectWriter writer;
    writer.string("k", "v")
        .unsigned_number("n", 18446744073709551615ull)
        .boolean("t", true)
        .boolean("f", false)
        .float_number("x", 0.25f)
        .optional_string("none", nullptr)
        .optional_string("some", &error);
    EXPECT_EQ(writer.finish(),
              R"({"k":"v","n":18446744073709551615,"t":true,"f":false,"x":0.25,"none":null,"some":"a\"b"})");
    // A writer with no members still closes as an empty object.
    EXPECT_EQ(JsonObjectWriter{}.finish(), "{}");
}

}  // namespace
}  // namespace velmora
