/*
 * Tests Error, which holds a message and a list of causes, and the text built from it. context()
 * pushes the current error down into the causes. format_error_report prints the message, then a
 * Caused by block whose layout depends on how many causes there are. os_error_text turns errno
 * values, std error codes and Boost error codes into text ending in (os error N).
 */
#include "core/error.hpp"

#include <cerrno>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "core/unicode.hpp"
#include "support/test_platform.hpp"

namespace velmora {
namespace {

TEST(ErrorReport, WithoutCausesIsOneLine) {
    EXPECT_EQ(format_error_report(Error("--input requires a value")), "Error: --input requires a value\n");
}

// A single cause gets no index, only a four-space indent.
TEST(ErrorReport, OneCauseIsIndentedByFour) {
    EXPECT_EQ(format_error_report(Error("invalid --port value", {"number too large to fit in target type"})),
              "Error: invalid --port value\n"
              "\n"
              "Caused by:\n"
              "    number too large to fit in target type\n");
}

// With two or more causes, each one is numbered from 0 after the four-space indent.
TEST(ErrorReport, SeveralCausesAreNumberedInFiveColumns) {
    const Error error(
        "failed to open default render endpoint",
        {"Windows returned an error: Element not found. (0x80070490)", "Element not found. (0x80070490)", "third"});
    EXPECT_EQ(format_error_report(error),
              "Error: failed to open default render endpoint\n"
              "\n"
              "Caused by:\n"
              "    0: Windows returned an error: Element not found. (0x80070490)\n"
              "    1: Element not found. (0x80070490)\n"
              "    2: third\n");
}

// Later lines of a cause line up under the text of its first line. That is four spaces with one
// cause, and seven with several: four for the indent plus three for the index and colon.
TEST(ErrorReport, LaterLinesOfACauseLineUpUnderItsFirst) {
    EXPECT_EQ(format_error_report(Error("outer", {"a\nb"})), "Error: outer\n\nCaused by:\n    a\n    b\n");
    EXPECT_EQ(format_error_report(Error("outer", {"a\nb", "c"})),
              "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n");
}

TEST(ErrorChain, ContextPushesTheInnerErrorDown) {
    // The inner error's message becomes the first cause, ahead of the inner error's own causes,
    // and one_line joins them all with a colon and a space.
    const Error inner("data too long", {"deepest"});
    const Error outer = inner.context("failed to build QR code");
    EXPECT_EQ(outer.message(), "failed to build QR code");
    EXPECT_EQ(outer.causes(), (std::vector<std::string>{"data too long", "deepest"}));
    EXPECT_EQ(outer.one_line(), "failed to build QR code: data too long: deepest");
}

TEST(ErrorChain, SystemErrorsReadMessageThenOsErrorNumber) {
    const auto example = test::errno_example();
    EXPECT_EQ(os_error_text(example.number), example.text);
    const Error bind = system_error("failed to bind 0.0.0.0:48100", example.number);
    EXPECT_EQ(bind.one_line(), "failed to bind 0.0.0.0:48100: " + example.text);
}

// Socket errors come as codes of the system category; on Windows the C++ runtime has no text
// for them, so the system's message table must supply it, as one line of UTF-8. Asio and Beast
// hand over the same codes as Boost's: they must read the same.
TEST(ErrorChain, SocketErrorsReadTheSystemsOwnMessage) {
    const std::error_code code = test::connection_refused_code();
    const std::string text = os_error_text(code);
    // The suffix is built from the code's own value, so the check holds whatever number the
    // platform uses.
    const std::string number = " (os error " + std::to_string(code.value()) + ")";
    ASSERT_GT(text.size(), number.size());
    EXPECT_EQ(text.substr(text.size() - number.size()), number);
    const std::string message = text.substr(0, text.size() - number.size());
    // Searching for "nknown error" catches both capitalisations of an unknown-error fallback text.
    EXPECT_EQ(message.find("nknown error"), std::string::npos) << message;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    // The same value wrapped as a Boost system-category code must give exactly the same text.
    EXPECT_EQ(os_error_text(boost::system::error_code(code.value(), boost::system::system_category())), text);
}

TEST(ErrorChain, BoostCodesOfOtherCategoriesKeepTheirLibrarysText) {
    const boost::system::error_code generic(ENOENT, boost::system::generic_category());
    // A generic-category Boost code reads the same as the plain errno value.
    EXPECT_EQ(os_error_text(generic), os_error_text(ENOENT));
    const boost::system::error_code eof = boost::asio::error::eof;
    // Asio's eof belongs to a category of its own, so its text is Boost's own message plus the
    // number.
    EXPECT_EQ(os_error_text(eof), eof.message() + " (os error " + std::to_string(eof.value()) + ")");
}

}  // namespace
}  // namespace velmora
