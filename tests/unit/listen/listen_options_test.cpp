/*
 * Tests parse_listen_command_line through a thin wrapper, whose outcome holds a ListenConfig, a
 * help request or an Error. The tables give argument lists and check the whole config, one field,
 * or the exact refusal text. The URL is not checked here, so a bare "u" is accepted as the
 * sender's address.
 */
#include "listen/listen_options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

ListenParseOutcome parse(std::vector<std::string> args) { return parse_listen_command_line(args); }

// Options may come before or after the URL. The text after "wav:" is the path, spaces and all.
// "--help" wins even when an unknown argument follows it. A lone URL gives device output, a 20 ms
// delay that is not fixed, no seconds, no stats and no sync.
TEST(ListenOptions, ReadsEveryOption) {
    const auto outcome = parse({"http://h:1/?token=t", "--output", "wav:/tmp/a b.wav", "--delay", "120",
                                "--fixed-delay", "--seconds", "5", "--stats"});
    ASSERT_TRUE(std::holds_alternative<ListenConfig>(outcome));
    const ListenConfig expected{"http://h:1/?token=t", {OutputKind::wav, "/tmp/a b.wav"}, 120, true, 5, true,
                                std::nullopt};
    EXPECT_EQ(std::get<ListenConfig>(outcome), expected);
    const ListenConfig defaults{"u", {OutputKind::device, {}}, 20, false, std::nullopt, false, std::nullopt};
    EXPECT_EQ(std::get<ListenConfig>(parse({"u"})), defaults);
    EXPECT_EQ(std::get<ListenConfig>(parse({"--output", "null", "u"})).output.kind, OutputKind::null);
    EXPECT_TRUE(std::holds_alternative<ListenHelpRequested>(parse({"u", "--help", "--bogus"})));
}

// "--sync" takes the next argument as its delay only when it is a number. Otherwise
// DEFAULT_SYNC_MS is used and that argument is read on its own, as the URL or as another option.
TEST(ListenOptions, SyncTakesItsDelayOnlyWhenANumberFollows) {
    const struct {
        std::vector<std::string> args;
        std::optional<unsigned> sync_ms;
    } cases[] = {
        {{"u"}, std::nullopt},
        {{"u", "--sync"}, DEFAULT_SYNC_MS},
        {{"--sync", "u"}, DEFAULT_SYNC_MS},
        {{"--sync", "400", "u"}, 400},
        {{"u", "--sync", "50", "--stats"}, 50},
        {{"u", "--sync", "--stats"}, DEFAULT_SYNC_MS},
    };
    for (const auto& c : cases) {
        const auto outcome = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<ListenConfig>(outcome));
        EXPECT_EQ(std::get<ListenConfig>(outcome).sync_ms, c.sync_ms);
        EXPECT_EQ(std::get<ListenConfig>(outcome).url, "u");
    }
}

// The ranges are pinned at their edges: delay 19 and 501 are refused while 20 and 120 pass, and
// sync 49 and 2001 are refused while 50 and 400 pass. A token value is shown as "…", and bytes
// that are not UTF-8 are shown as the replacement character.
TEST(ListenOptions, RefusalsSayWhatIsWrong) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "the sender's URL is missing"},
        {{"u", "v"}, "unknown argument: v"},
        {{"u", "--volume"}, "unknown argument: --volume"},
        {{"u", "--delay"}, "--delay requires a value"},
        {{"u", "--delay", "19"}, "invalid --delay value: 19"},
        {{"u", "--delay", "501"}, "invalid --delay value: 501"},
        {{"u", "--delay", "60ms"}, "invalid --delay value: 60ms"},
        {{"u", "--seconds", "0"}, "invalid --seconds value: 0"},
        {{"u", "--seconds", "-1"}, "invalid --seconds value: -1"},
        {{"u", "--output", "wav:"}, "unsupported output: wav:"},
        {{"u", "--output", "speaker"}, "unsupported output: speaker"},
        {{"u\xff"}, "argument is not valid UTF-8: u\xef\xbf\xbd"},
        // A second address is refused without showing its secret.
        {{"u", "http://127.0.0.1:48100/?token=s3cret"}, "unknown argument: http://127.0.0.1:48100/?token=…"},
        {{"u", "--token=s3cret"}, "unknown argument: --token=…"},
        {{"u", "--sync", "49"}, "invalid --sync value: 49"},
        {{"u", "--sync", "2001"}, "invalid --sync value: 2001"},
        {{"u", "--sync", "--delay", "40"}, "--sync does not go with --delay or --fixed-delay"},
        {{"u", "--fixed-delay", "--sync"}, "--sync does not go with --delay or --fixed-delay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto outcome = parse(c.args);
        // Every case here must end as an Error, never as help or as a config.
        ASSERT_TRUE(std::holds_alternative<Error>(outcome));
        EXPECT_EQ(std::get<Error>(outcome).message(), c.message);
    }
}

}  // namespace
}  // namespace velmora
