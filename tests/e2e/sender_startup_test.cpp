// Start-up of the real velmora-sender: usage, option errors, ready lines, the port.

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unicode.hpp"
#include "e2e/support/sender_process.hpp"
#include "support/net_client.hpp"
#include "test_paths.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::SenderProcess;

// The fixture is read in binary mode, so line endings are compared exactly as stored; a file that
// cannot be opened yields an empty string.
std::string fixture(const std::string& name) {
    std::ifstream file(std::string(VELMORA_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Finished {
    int status;
    std::string out;
    std::string err;
};

// Starts the built velmora-sender and reads stdout to its end, then waits for the exit and only
// then takes stderr; if there is no exit within 20 s, the status is -1.
Finished run_to_end(std::vector<std::string> args) {
    ChildProcess sender(test::build_program("velmora-sender"), std::move(args));
    Finished finished;
    finished.out = sender.read_stdout_to_end(20s);
    finished.status = sender.wait_exit(20s).value_or(-1);
    finished.err = sender.stderr_text();
    return finished;
}

TEST(SenderStartup, HelpPrintsTheUsageTextAndNothingElse) {
    for (const char* flag : {"--help", "-h"}) {
        // "--bogus" after the help flag shows that help wins over a later unknown argument: the
        // status is 0 and stderr stays empty.
        const auto finished = run_to_end({"--no-gui", flag, "--bogus"});
        EXPECT_EQ(finished.status, 0) << flag;
        EXPECT_EQ(finished.out, fixture("cli/usage.txt")) << flag;
        EXPECT_EQ(finished.err, "") << flag;
    }
}

TEST(SenderStartup, OptionErrorsFollowTheFatalErrorRule) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each case must exit with status 1, print nothing on stdout, and produce exactly this stderr;
    // 70000 is above the 16-bit port range, which shows the "Caused by" chain under the main
    // error.
    const Case cases[] = {
        {{"--port", "70000"},
         "Error: invalid --port value\n\nCaused by:\n    number too large to fit in target type\n"},
        {{"--input"}, "Error: --input requires a value\n"},
        {{"--port=5000"}, "Error: unknown argument: --port=5000\n"},
        // An option error never opens a window, whatever the display mode.
        {{"--gui", "--input", "AUTO"}, "Error: unsupported input mode: AUTO\n"},
    };
    for (const auto& c : cases) {
        const auto finished = run_to_end(c.args);
        EXPECT_EQ(finished.status, 1) << c.err;
        EXPECT_EQ(finished.out, "") << c.err;
        EXPECT_EQ(finished.err, c.err);
    }
}

TEST(SenderStartup, PrintsReadyLinesThenServesAtOnce) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    // Exactly three ready lines are expected; the third is checked through ready.payload below.
    ASSERT_EQ(ready.lines.size(), 3u);
    EXPECT_EQ(ready.lines[0], "PC Velmora Sender is ready");
    EXPECT_TRUE(std::regex_match(ready.lines[1], std::regex(R"(Local service: http://\d+\.\d+\.\d+\.\d+:\d+)")))
        << ready.lines[1];
    // Port 0 asks the system for a free port; every view shows the one actually bound.
    EXPECT_NE(ready.port, 0);
    // The payload must repeat the announced address, the port actually bound and the token,
    // followed by the fixed format fields.
    EXPECT_EQ(ready.payload, "velmora://connect?host=" + ready.address + "&port=" + std::to_string(ready.port) +
                                 "&token=" + ready.token + "&codec=pcm_f32le&sampleRate=48000&channels=2");
    // The token must be exactly 24 ASCII letters or digits.
    EXPECT_TRUE(std::regex_match(ready.token, std::regex("[A-Za-z0-9]{24}"))) << ready.token;

    const auto reply = test::http_request(ready.port, "GET", "/health");
    EXPECT_EQ(reply.status, 200u);
}

TEST(SenderStartup, EveryRunDrawsANewToken) {
    SenderProcess first({"--no-gui", "--input", "mock", "--port", "0"});
    SenderProcess second({"--no-gui", "--input", "mock", "--port", "0"});
    // Both senders run at once and both are waited for before their tokens are compared.
    EXPECT_NE(first.wait_ready().token, second.wait_ready().token);
    // Two instances on different ports both run.
    EXPECT_EQ(test::http_request(first.ready().port, "GET", "/health").status, 200u);
    // ready() is read after wait_ready() has already returned for the same process.
    EXPECT_EQ(test::http_request(second.ready().port, "GET", "/health").status, 200u);
}

TEST(SenderStartup, ABusyPortEndsWithTheBindReport) {
    SenderProcess first({"--no-gui", "--input", "mock", "--port", "0"});
    const auto port = std::to_string(first.wait_ready().port);

    // The second sender asks for the port the first one holds, so it is run to its end and
    // expected to exit rather than serve.
    const auto second = run_to_end({"--no-gui", "--input", "mock", "--port", port});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    // The port is plain digits, so it goes into the regex unescaped; the cause line comes from
    // address_in_use_cause().
    EXPECT_TRUE(std::regex_match(second.err, std::regex("Error: failed to bind 0\\.0\\.0\\.0:" + port +
                                                        "\n\nCaused by:\n    " + test::address_in_use_cause() + "\n")))
        << second.err;
    // The system's words arrive as UTF-8 in every language (not in the ANSI code page).
    EXPECT_TRUE(is_valid_utf8(second.err)) << second.err;
    // The first instance is unaffected.
    EXPECT_EQ(test::http_request(first.ready().port, "GET", "/health").status, 200u);
}

}  // namespace
}  // namespace velmora
