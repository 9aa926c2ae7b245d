/*
 * Checks how a capture source is chosen and started. capture_helper_candidates turns search places
 * into an ordered list of paths, find_capture_helper_among picks the first that exists,
 * find_capture_helper also reads VELMORA_CAPTURE_HELPER, and choose_and_start_source starts a
 * source and names it in AudioStats. Helper objects change the working directory and environment
 * and put them back when destroyed, so one case does not affect the next. Each test that starts a
 * source makes a one-thread Runtime and shuts it down at the end.
 */
#include "audio/sources/source_selection.hpp"

#include <fstream>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/sources/capture_helper_search.hpp"
#include "unit/audio/sources/source_test_support.hpp"

namespace velmora {
namespace {

using namespace source_testing;

// Turns paths into strings so the expected candidates in the case tables can be written as plain
// text.
std::vector<std::string> texts(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) {
        result.push_back(path.string());
    }
    return result;
}

TEST(CaptureHelperCandidates, FollowTheSearchOrderLeavingOutUnknownPlaces) {
    struct Case {
        HelperSearchPlaces places;
        std::vector<std::string> candidates;
    };
    // The first place is used as it stands, even when relative. The second gives the helper name
    // in that directory, then in ../libexec/velmora beside it. The third gives the helper name in
    // that directory. A nullopt place adds nothing, and a trailing slash does not double the
    // separator.
    const std::vector<Case> cases = {
        {{"/opt/helper", "/usr/bin", "/src/build"},
         {"/opt/helper", "/usr/bin/velmora-linux-capture", "/usr/bin/../libexec/velmora/velmora-linux-capture",
          "/src/build/velmora-linux-capture"}},
        {{"relative/helper", std::nullopt, "/src/build/"}, {"relative/helper", "/src/build/velmora-linux-capture"}},
        {{std::nullopt, "/usr/local/bin/", "/b"},
         {"/usr/local/bin/velmora-linux-capture", "/usr/local/bin/../libexec/velmora/velmora-linux-capture",
          "/b/velmora-linux-capture"}},
        {{std::nullopt, "/usr/bin", std::nullopt},
         {"/usr/bin/velmora-linux-capture", "/usr/bin/../libexec/velmora/velmora-linux-capture"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(capture_helper_candidates(c.places)), c.candidates);
    }
}

TEST(FindCaptureHelperAmong, TakesTheFirstEntryThatExistsEvenADirectory) {
    TempDir dir;
    const auto file = dir.path() / "helper";
    // Writing an empty string creates the file, and the temporary stream closes it at the end of
    // the statement.
    std::ofstream(file) << "";
    const auto missing = dir.path() / "missing";
    struct Case {
        std::vector<std::filesystem::path> candidates;
        std::string chosen;
    };
    // A missing candidate is skipped, and a directory ahead of the file is still chosen. Only the
    // order decides, not whether the entry is a regular file.
    const std::vector<Case> cases = {
        {{missing, file}, file.string()},
        {{dir.path(), file}, dir.path().string()},
        {{file, dir.path()}, file.string()},
    };
    for (const auto& c : cases) {
        auto found = find_capture_helper_among(c.candidates);
        ASSERT_TRUE(found.ok());
        // A found helper comes back as a command line of one element, its path.
        EXPECT_EQ(found.value(), std::vector<std::string>{c.chosen});
    }
}

// When no candidate exists, the error must say what is missing and give the command that builds
// it.
TEST(FindCaptureHelperAmong, NothingFoundNamesTheBuildCommand) {
    TempDir dir;
    auto found = find_capture_helper_among({dir.path() / "a", dir.path() / "b"});
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().message().find("Linux capture helper"), std::string::npos);
    EXPECT_NE(found.error().message().find("cmake --build --preset release --target velmora-linux-capture"),
              std::string::npos);
}

// Switches the process working directory for the lifetime of the object and restores the previous
// one in the destructor, so relative names in a test resolve inside its temporary directory.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST(FindCaptureHelper, UsesTheVariableAndIgnoresItWhenNotUnicode) {
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    std::ofstream("fake-helper") << "";
    // A file named by the single byte 0xff, which is not valid UTF-8, so the variable in the
    // second block names a file that really exists.
    std::ofstream("\xff") << "";
    {
        ScopedEnvironment variable("VELMORA_CAPTURE_HELPER", "fake-helper");
        auto found = find_capture_helper();
        ASSERT_TRUE(found.ok());
        // A bare name from the variable comes back prefixed with "./", so it is taken relative to
        // the working directory.
        EXPECT_EQ(found.value(), std::vector<std::string>{"./fake-helper"});
    }
    {
        ScopedEnvironment variable("VELMORA_CAPTURE_HELPER", "\xff");
        auto found = find_capture_helper();
        // The lookup may still succeed through the other places; the only requirement is that it
        // does not choose the non-UTF-8 name.
        if (found) {
            EXPECT_NE(found.value(), std::vector<std::string>{"\xff"});
        }
    }
}

// The script prints `diagnostic` on standard error and then sleeps, so the source stays alive
// while that line is recorded. owner_all makes the script executable.
void write_script(const std::filesystem::path& path, std::string_view diagnostic) {
    std::ofstream(path) << "#!/bin/sh\necho '" << diagnostic << "' >&2\nexec sleep 60\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(FindCaptureHelper, ABareNameStartsTheFileInTheCurrentDirectoryNeverOneFromPath) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "on-path");
    write_script(dir.path() / "fake-helper", "current directory");
    write_script(dir.path() / "on-path" / "fake-helper", "found in PATH");
    WorkingDirectory cwd(dir.path());
    // The on-path directory comes first in PATH, so a PATH lookup of the bare name would run the
    // script that prints "found in PATH".
    ScopedEnvironment path("PATH", (dir.path() / "on-path").string() + ":/usr/bin:/bin");
    ScopedEnvironment variable("VELMORA_CAPTURE_HELPER", "fake-helper");
    auto runtime = Runtime::create(1);
    ASSERT_TRUE(runtime.ok());
    auto stats = std::make_shared<AudioStats>();
    const SourceRequest request{.capture_command = std::nullopt, .input = InputMode::auto_helper};

    auto receiver = choose_and_start_source(request, stats, *runtime.value());
    ASSERT_TRUE(receiver.ok()) << receiver.error().one_line();
    EXPECT_TRUE(wait_until([&] { return stats->snapshot().last_audio_error.has_value(); }));
    // The helper's standard error line becomes last_audio_error, which shows which of the two
    // scripts ran.
    EXPECT_EQ(stats->snapshot().last_audio_error, "current directory");
    runtime.value()->shutdown();
}

struct SelectionCase {
    std::string name;
    std::optional<std::vector<std::string>> capture_command;
    InputMode input;
    // nullopt leaves the variable unset for the case.
    std::optional<std::string> helper_variable;
    // Either the error of the start, or the source that then runs.
    std::optional<std::string> error;
    // Without an error, this is the name the started source reports. With an error, it is the name
    // left in the stats after the failed start.
    std::string audio_source;
};

TEST(ChooseAndStartSource, CaptureCommandFirstThenTheInputMode) {
    TempDir dir;
    const std::string helper = fixture("report_then_wait.sh");
    const std::string pcm = fixture("pcm_then_exit.sh");
    // A capture command wins over any input mode. An empty command fails even in mock mode and
    // leaves the name at "starting". Without a command the mode decides. A source started from a
    // command is named by its words joined with spaces. A directory given as the helper is named
    // first and then fails to spawn.
    const std::vector<SelectionCase> cases = {
        {"command beats device", std::vector<std::string>{pcm, "1", "0"}, InputMode::device, std::nullopt, std::nullopt,
         pcm + " 1 0"},
        {"command beats the helper", std::vector<std::string>{pcm, "1", "0"}, InputMode::auto_helper, helper,
         std::nullopt, pcm + " 1 0"},
        {"empty command", std::vector<std::string>{}, InputMode::mock, std::nullopt, "capture command is empty",
         "starting"},
        {"mock", std::nullopt, InputMode::mock, helper, std::nullopt, "mock tone"},
        {"stdin", std::nullopt, InputMode::stdin_stream, helper, std::nullopt, "stdin"},
        {"auto runs the helper", std::nullopt, InputMode::auto_helper, helper, std::nullopt, helper},
        {"auto with a directory", std::nullopt, InputMode::auto_helper, dir.path().string(),
         "failed to spawn capture command: " + dir.path().string(), dir.path().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reads /dev/null as standard input, so the stdin source meets end of file at
        // once. The descriptor can be closed here because the replacement has duplicated it.
        const int null_device = open("/dev/null", O_RDONLY | O_CLOEXEC);
        StandardInputReplacement input(null_device);
        close(null_device);
        ScopedEnvironment variable("VELMORA_CAPTURE_HELPER", c.helper_variable);
        auto runtime = Runtime::create(1);
        ASSERT_TRUE(runtime.ok());
        auto stats = std::make_shared<AudioStats>();
        const SourceRequest request{.capture_command = c.capture_command, .input = c.input};

        auto receiver = choose_and_start_source(request, stats, *runtime.value());
        if (c.error) {
            ASSERT_FALSE(receiver.ok());
            EXPECT_EQ(receiver.error().message(), *c.error);
            EXPECT_EQ(stats->snapshot().audio_source, c.audio_source);
            continue;
        }
        ASSERT_TRUE(receiver.ok()) << receiver.error().one_line();
        // The source records its name asynchronously, so the test polls instead of reading once.
        EXPECT_TRUE(wait_until([&] { return stats->snapshot().audio_source == c.audio_source; }))
            << stats->snapshot().audio_source;
        if (c.input == InputMode::stdin_stream) {
            // Standard input must stay replaced until the source has read it.
            EXPECT_TRUE(wait_until([&] { return stats->snapshot().last_audio_error.has_value(); }));
        }
        runtime.value()->shutdown();
    }
}

}  // namespace
}  // namespace velmora
