#include <gtest/gtest.h>

#include <cerrno>

#include "core/error.hpp"

namespace velmora {
namespace {

TEST(ErrorReport, WithoutCausesIsOneLine) {
    EXPECT_EQ(format_error_report(Error("--input requires a value")), "Error: --input requires a value\n");
}

TEST(ErrorReport, OneCauseIsIndentedByFour) {
    EXPECT_EQ(format_error_report(Error("invalid --port value", {"number too large to fit in target type"})),
              "Error: invalid --port value\n"
              "\n"
              "Caused by:\n"
              "    number too large to fit in target type\n");
}

TEST(ErrorReport, SeveralCausesAreNumberedInFiveColumns) {
    const Error error("failed to open default render endpoint",
                      {"Windows returned an error: Element not found. (0x80070490)",
                       "Element not found. (0x80070490)", "third"});
    EXPECT_EQ(format_error_report(error),
              "Error: failed to open default render endpoint\n"
              "\n"
              "Caused by:\n"
              "    0: Windows returned an error: Element not found. (0x80070490)\n"
              "    1: Element not found. (0x80070490)\n"
              "    2: third\n");
}

TEST(ErrorReport, LaterLinesOfACauseLineUpUnderItsFirst) {
    EXPECT_EQ(format_error_report(Error("outer", {"a\nb"})),
              "Error: outer\n\nCaused by:\n    a\n    b\n");
    EXPECT_EQ(format_error_report(Error("outer", {"a\nb", "c"})),
              "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n");
}

TEST(ErrorChain, ContextPushesTheInnerErrorDown) {
    const Error inner("data too long", {"deepest"});
    const Error outer = inner.context("failed to build QR code");
    EXPECT_EQ(outer.message(), "failed to build QR code");
    EXPECT_EQ(outer.causes(), (std::vector<std::string>{"data too long", "deepest"}));
    EXPECT_EQ(outer.one_line(), "failed to build QR code: data too long: deepest");
}

TEST(ErrorChain, SystemErrorsReadMessageThenOsErrorNumber) {
    EXPECT_EQ(os_error_text(EADDRINUSE), "Address already in use (os error 98)");
    const Error bind = system_error("failed to bind 0.0.0.0:48100", EADDRINUSE);
    EXPECT_EQ(bind.one_line(), "failed to bind 0.0.0.0:48100: Address already in use (os error 98)");
}

}  // namespace
}  // namespace velmora
