/*
 * Tests the form-decoding helpers against tables of inputs and expected results: percent and plus
 * decoding of one component, splitting a query into name and value fields, and splitting a request
 * target into path and query.
 */
#include "web/query_string.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Hex digits may be in either case, %00 yields a real zero byte, and encoded &, = and % come out
// as literal characters. Where a percent sign lacks two hex digits, it is kept and scanning
// resumes right after it, which is why "%4g%41" still decodes its second escape.
TEST(FormDecoding, PercentEscapesAndPlus) {
    const std::pair<const char*, std::string> cases[] = {
        {"abc", "abc"},
        {"a+b", "a b"},
        {"a%2Bb", "a+b"},
        {"%41%62%7a%7A", "Abzz"},
        {"%26%3D%25", "&=%"},
        {"%ED%95%9C", "한"},
        {"%00x", std::string("\0x", 2)},
        // A percent sign without two hex digits after it stays as it is.
        {"%", "%"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
        {"100%", "100%"},
        {"%4g%41", "%4gA"},
    };
    for (const auto& [text, decoded] : cases) {
        EXPECT_EQ(decode_form_component(text), decoded) << text;
    }
}

// Empty pieces between ampersands are dropped, and only the first = splits a name from its value.
// Names are decoded as well as values, a piece with no = gets an empty value, and a repeated name
// keeps every occurrence in order.
TEST(FormParsing, PiecesNamesAndValues) {
    using Fields = std::vector<FormField>;
    const std::pair<const char*, Fields> cases[] = {
        {"", {}},
        {"token=abc", {{"token", "abc"}}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&&a=1&", {{"a", "1"}}},
        {"flag", {{"flag", ""}}},
        {"token=", {{"token", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"%74oken=x+y", {{"token", "x y"}}},
        {"t=1&t=2", {{"t", "1"}, {"t", "2"}}},
        {"=v", {{"", "v"}}},
    };
    for (const auto& [query, fields] : cases) {
        EXPECT_EQ(parse_form_urlencoded(query), fields) << query;
    }
}

// An absolute-form target loses its scheme and authority and becomes / when no path follows. Only
// the first ? splits the target, a trailing slash stays in the path, and an empty query is the
// same as none.
TEST(RequestTarget, PathAndQuery) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/", "/", ""},
        {"/health", "/health", ""},
        {"/health/", "/health/", ""},
        {"/ws?token=a&b=c", "/ws", "token=a&b=c"},
        {"/ws?", "/ws", ""},
        {"/ws?a?b", "/ws", "a?b"},
        {"http://127.0.0.1:48100/qr.svg?x=1", "/qr.svg", "x=1"},
        {"http://127.0.0.1:48100", "/", ""},
        {"http://127.0.0.1:48100?token=t", "/", "token=t"},
    };
    for (const auto& [target, path, query] : cases) {
        const auto parts = split_target(target);
        EXPECT_EQ(parts.path, path) << target;
        EXPECT_EQ(parts.query, query) << target;
    }
}

}  // namespace
}  // namespace velmora
