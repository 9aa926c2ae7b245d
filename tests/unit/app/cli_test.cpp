/*
 * Table-driven tests of parse_command_line. Each ParseCase gives arguments and either a function
 * that applies the expected changes to a default SenderConfig, or the expected error message and
 * causes. A null expect_config means an error is expected. Separate tests cover help and version
 * cutting parsing short, a value that looks like an option, the defaults and the shape of
 * USAGE_TEXT.
 */
#include "app/cli.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct ParseCase {
    const char* name;
    // Only the options, with no program name in front.
    std::vector<std::string> args;
    // Either the expected configuration changes from the defaults...
    std::function<void(SenderConfig&)> expect_config;
    // ...or the expected one-line error and its causes.
    std::string error;
    // Compared in order with Error::causes(); empty when the error has none.
    std::vector<std::string> causes;
};

SenderConfig defaults() { return SenderConfig{}; }

std::vector<ParseCase> parse_cases() {
    using Words = std::vector<std::string>;
    // The cases pin down several rules. A port accepts a leading plus or zero and values up to
    // 65535, and other forms fail with the integer-parse messages as causes. An option takes the
    // next argument as its value even when it looks like an option. Input mode names must match
    // exactly, case and spaces included. Later options override earlier ones. The capture command
    // splits on ASCII and Unicode whitespace, and the first error stops parsing.
    return {
        {"no_arguments", {}, [](SenderConfig&) {}, "", {}},
        {"port_plus", {"--port", "+8080"}, [](SenderConfig& c) { c.port = 8080; }, "", {}},
        {"port_leading_zero", {"--port", "08080"}, [](SenderConfig& c) { c.port = 8080; }, "", {}},
        {"port_max", {"--port", "65535"}, [](SenderConfig& c) { c.port = 65535; }, "", {}},
        {"port_zero", {"--port", "0"}, [](SenderConfig& c) { c.port = 0; }, "", {}},
        {"port_too_large",
         {"--port", "65536"},
         nullptr,
         "invalid --port value",
         {"number too large to fit in target type"}},
        {"port_70000",
         {"--port", "70000"},
         nullptr,
         "invalid --port value",
         {"number too large to fit in target type"}},
        {"port_negative", {"--port", "-1"}, nullptr, "invalid --port value", {"invalid digit found in string"}},
        {"port_hex", {"--port", "0x10"}, nullptr, "invalid --port value", {"invalid digit found in string"}},
        {"port_lone_plus", {"--port", "+"}, nullptr, "invalid --port value", {"invalid digit found in string"}},
        {"port_space", {"--port", " 80"}, nullptr, "invalid --port value", {"invalid digit found in string"}},
        {"port_empty", {"--port", ""}, nullptr, "invalid --port value", {"cannot parse integer from empty string"}},
        {"port_equals_form", {"--port=5000"}, nullptr, "unknown argument: --port=5000", {}},
        {"port_missing_value", {"--port"}, nullptr, "--port requires a value", {}},
        {"input_missing_value", {"--no-gui", "--input"}, nullptr, "--input requires a value", {}},
        {"capture_missing_value", {"--capture-command"}, nullptr, "--capture-command requires a value", {}},
        {"status_missing_value", {"--status-file"}, nullptr, "--status-file requires a value", {}},
        {"port_consumes_next_option",
         {"--port", "--no-gui"},
         nullptr,
         "invalid --port value",
         {"invalid digit found in string"}},
        {"input_device", {"--input", "device"}, [](SenderConfig& c) { c.input = InputMode::device; }, "", {}},
        {"input_upper_case", {"--input", "AUTO"}, nullptr, "unsupported input mode: AUTO", {}},
        {"input_leading_space", {"--input", " auto"}, nullptr, "unsupported input mode:  auto", {}},
        {"last_input_wins",
         {"--input", "mock", "--input", "stdin"},
         [](SenderConfig& c) { c.input = InputMode::stdin_stream; },
         "",
         {}},
        {"no_gui_then_gui", {"--no-gui", "--gui"}, [](SenderConfig&) {}, "", {}},
        {"gui_then_no_gui", {"--gui", "--no-gui"}, [](SenderConfig& c) { c.gui = false; }, "", {}},
        {"capture_split_unicode_space",
         {"--capture-command", "a  b\tc\u3000d\u00a0e\u2028f"},
         [](SenderConfig& c) { c.capture_command = Words{"a", "b", "c", "d", "e", "f"}; },
         "",
         {}},
        {"capture_quotes_are_plain",
         {"--capture-command", "rec \"two words\" --x"},
         [](SenderConfig& c) {
             // Quotes group nothing; each stays on the word it touches.
             c.capture_command = Words{"rec", "\"two", "words\"", "--x"};
         },
         "",
         {}},
        {"capture_empty", {"--capture-command", ""}, [](SenderConfig& c) { c.capture_command = Words{}; }, "", {}},
        {"capture_blank", {"--capture-command", " \t "}, [](SenderConfig& c) { c.capture_command = Words{}; }, "", {}},
        {"capture_value_looks_like_option",
         {"--capture-command", "--help"},
         [](SenderConfig& c) { c.capture_command = Words{"--help"}; },
         "",
         {}},
        {"status_file_unchecked",
         {"--status-file", "/no/such dir/s.txt"},
         [](SenderConfig& c) { c.status_file = "/no/such dir/s.txt"; },
         "",
         {}},
        {"unknown_before_help", {"--bogus", "--help"}, nullptr, "unknown argument: --bogus", {}},
        {"invalid_utf8", {"--status-file", "bad\xff"}, nullptr, "argument is not valid UTF-8: bad\uFFFD", {}},
        {"first_error_wins", {"--input", "x", "--port", "y"}, nullptr, "unsupported input mode: x", {}},
    };
}

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, GivesConfigOrError) {
    const auto& c = GetParam();
    const auto outcome = parse_command_line(c.args);
    // The expected config is the defaults after expect_config ran. If the parser gives no config,
    // the assert message shows its error, or "help" for any other outcome.
    if (c.expect_config) {
        ASSERT_TRUE(std::holds_alternative<SenderConfig>(outcome))
            << (std::holds_alternative<Error>(outcome) ? std::get<Error>(outcome).one_line() : "help");
        SenderConfig expected = defaults();
        c.expect_config(expected);
        EXPECT_EQ(std::get<SenderConfig>(outcome), expected);
    } else {
        ASSERT_TRUE(std::holds_alternative<Error>(outcome));
        EXPECT_EQ(std::get<Error>(outcome).message(), c.error);
        EXPECT_EQ(std::get<Error>(outcome).causes(), c.causes);
    }
}

// Each case's name becomes the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLine, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments after -h or --help are never examined, so the following --bogus and the value-less
// --port raise no error.
TEST(ParseCommandLine, HelpStopsBeforeLaterArguments) {
    for (const char* flag : {"-h", "--help"}) {
        const std::vector<std::string> args{"--no-gui", flag, "--bogus", "--port"};
        EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_command_line(args))) << flag;
    }
}

TEST(ParseCommandLine, TheFirstOfHelpAndVersionWinsOverEverythingAfterIt) {
    struct Case {
        std::vector<std::string> args;
        bool version;
    };
    // E.g. {"-h", "--version"} gives HelpRequested because -h comes first, and bad arguments after
    // the winner are ignored.
    const std::vector<Case> cases = {
        {{"--version"}, true},
        {{"--port", "1", "--version", "--bogus", "--port"}, true},
        {{"--version", "--help"}, true},
        {{"-h", "--version"}, false},
    };
    for (const auto& c : cases) {
        const auto outcome = parse_command_line(c.args);
        EXPECT_EQ(std::holds_alternative<VersionRequested>(outcome), c.version) << c.args.front();
        EXPECT_EQ(std::holds_alternative<HelpRequested>(outcome), !c.version) << c.args.front();
    }
}

// --version right after --status-file is taken as the file path, not as a request.
TEST(ParseCommandLine, AValueThatReadsVersionIsAValue) {
    const auto outcome = parse_command_line(std::vector<std::string>{"--status-file", "--version"});
    ASSERT_TRUE(std::holds_alternative<SenderConfig>(outcome));
    EXPECT_EQ(std::get<SenderConfig>(outcome).status_file, std::filesystem::path("--version"));
}

TEST(ParseCommandLine, DefaultsMatchTheDocumentedOnes) {
    const SenderConfig config = std::get<SenderConfig>(parse_command_line(std::vector<std::string>{}));
    EXPECT_EQ(config.port, 48100);
    EXPECT_TRUE(config.gui);
    EXPECT_EQ(config.input, InputMode::auto_helper);
    EXPECT_FALSE(config.capture_command.has_value());
    EXPECT_FALSE(config.status_file.has_value());
}

// Seventeen newlines: each of the sixteen text lines ends in one, and the final "\n\n" adds the
// empty line at the end.
TEST(UsageText, HasSixteenLinesAndATrailingEmptyLine) {
    std::size_t lines = 0;
    for (const char c : USAGE_TEXT) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 17u);
    EXPECT_TRUE(USAGE_TEXT.starts_with("PC Velmora Sender\n\nUsage:\n"));
    EXPECT_TRUE(USAGE_TEXT.ends_with("from stdin.\n\n"));
}

}  // namespace
}  // namespace velmora
