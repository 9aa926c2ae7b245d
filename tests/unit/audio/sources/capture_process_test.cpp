#include "audio/sources/capture_process.hpp"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/audio/sources/source_test_support.hpp"

namespace velmora {
namespace {

using namespace source_testing;

struct DiagnosticsCase {
    std::vector<ScriptedStream::Step> steps;
    std::optional<std::string> last_error;
};

TEST(DrainCaptureStderr, EachValidLineReplacesTheErrorUntilTheFirstInvalidOne) {
    const std::string long_line(20000, 'y');
    const std::vector<DiagnosticsCase> cases = {
        {{}, std::nullopt},
        {{"first\r\nsecond\r\n"}, "second"},
        {{"first\n\n"}, ""},            // an empty line counts
        {{"first\nlast"}, "last"},      // so does an unterminated last piece
        {{"first\nlast\r"}, "last\r"},  // ... whose carriage return stays
        {{"a\rb\n"}, "a\rb"},           // only a carriage return before the feed goes
        {{"ab", "c\r", "\nd\n"}, "d"},  // lines across reads
        {{"ab", "c\r", "\n"}, "abc"},
        {{long_line + "\n"}, long_line},  // longer than the buffer
        {{"caf\xc3\xa9\n"}, "caf\xc3\xa9"},
        {{"good\n\xff\xfe\nlater\n"}, "good"},  // diagnostics end at the invalid line
        {{"good\n\xed\xa0\x80\n"}, "good"},     // an encoded surrogate is not UTF-8
        {{"one\n", "partial", Error("Input/output error (os error 5)"), "more\n"}, "one"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ScriptedStream stream(cases[i].steps);
        AudioStats stats;
        stats.set_running();
        drain_capture_stderr(stream, stats);
        const auto snapshot = stats.snapshot();
        EXPECT_EQ(snapshot.last_audio_error, cases[i].last_error) << "case " << i;
        EXPECT_TRUE(snapshot.audio_source_running) << "case " << i;
    }
}

TEST(DrainCaptureStderr, KeepsTheFirst64KiBOfALongLineCutBetweenCharacters) {
    constexpr std::size_t limit = 64 * 1024;
    const std::string full(limit, 'x');
    const std::string e_acute = "\xc3\xa9";
    const std::string cut = "\xe2\x80\xa6";
    const std::vector<DiagnosticsCase> cases = {
        {{full + "\n"}, full},                                             // exactly the limit stays whole
        {{full + "\r\n"}, full + cut},                                     // the carriage return goes over it
        {{std::string(100 * limit, 'y')}, std::string(limit, 'y') + cut},  // unterminated too
        {{full, "more", "\n"}, full + cut},                                // over it across reads
        {{full.substr(1) + e_acute + "z\n"}, full.substr(1) + cut},        // never half a character
        {{full + "tail\nnext\n"}, "next"},                                 // the next line is whole again
        {{"good\n" + full + "\xff\nlater\n"}, "good"},                     // invalid after the cut: ends
        {{"good\n" + full + e_acute.substr(0, 1), e_acute.substr(1) + "\nlater\n"}, "later"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ScriptedStream stream(cases[i].steps);
        AudioStats stats;
        drain_capture_stderr(stream, stats);
        EXPECT_EQ(stats.snapshot().last_audio_error, cases[i].last_error) << "case " << i;
    }
}

class CaptureCommand : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = Runtime::create(1);
        ASSERT_TRUE(created.ok());
        runtime_ = std::move(created.value());
    }

    // Starts `words` and collects the chunks until the process is over.
    StatsSnapshot run_to_exit(const std::vector<std::string>& words, std::size_t expected_chunks) {
        auto receiver = start_capture_command(words, stats_, *runtime_);
        EXPECT_TRUE(receiver.ok()) << (receiver.ok() ? "" : receiver.error().one_line());
        if (!receiver) {
            return {};
        }
        const auto chunks = drain_queue(receiver.value());
        EXPECT_TRUE(chunks.has_value());
        EXPECT_EQ(chunks ? chunks->size() : 0u, expected_chunks);
        // The queue ends when the reader lets go of it, after recording the exit.
        return stats_->snapshot();
    }

    std::shared_ptr<AudioStats> stats_ = std::make_shared<AudioStats>();
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(CaptureCommand, RecordsTheOutputStopAndTheExitCode) {
    const auto words = std::vector<std::string>{fixture("pcm_then_exit.sh"), "3", "3"};
    const auto snapshot = run_to_exit(words, 3);
    EXPECT_EQ(snapshot.audio_source, words[0] + " 3 3");
    EXPECT_FALSE(snapshot.audio_source_running);
    EXPECT_EQ(snapshot.last_audio_error, "capture stdout stopped: early eof; capture process exited: exit code: 3");
    EXPECT_EQ(snapshot.audio_frames, 3u);
    EXPECT_EQ(snapshot.audio_bytes, 3 * CHUNK_BYTES);
}

TEST_F(CaptureCommand, AudioGoesOnAfterAnInvalidDiagnosticLineFollowedByMuchMoreStderr) {
    // Far more than a pipe holds: a reader that stopped at the invalid line would block the
    // process before its first block.
    const auto snapshot = run_to_exit({fixture("invalid_line_then_pcm.sh"), "1000000", "2"}, 2);
    EXPECT_EQ(snapshot.audio_frames, 2u);
    EXPECT_EQ(snapshot.last_audio_error, "capture stdout stopped: early eof; capture process exited: exit code: 0");
}

TEST_F(CaptureCommand, RecordsTheSignalThatEndedTheProcess) {
    const auto snapshot = run_to_exit({fixture("pcm_then_signal.sh"), "1", "KILL"}, 1);
    EXPECT_EQ(snapshot.last_audio_error,
              "capture stdout stopped: early eof; capture process exited: signal: 9 (SIGKILL)");
}

TEST_F(CaptureCommand, SearchesPathForABareProgramName) {
    const auto snapshot = run_to_exit({"head", "-c", std::to_string(CHUNK_BYTES * 2), "/dev/zero"}, 2);
    EXPECT_EQ(snapshot.last_audio_error, "capture stdout stopped: early eof; capture process exited: exit code: 0");
}

TEST_F(CaptureCommand, EmptyCommandFailsWithoutTouchingTheStatistics) {
    auto receiver = start_capture_command(std::vector<std::string>{}, stats_, *runtime_);
    ASSERT_FALSE(receiver.ok());
    EXPECT_EQ(receiver.error().message(), "capture command is empty");
    EXPECT_EQ(stats_->snapshot(), StatsSnapshot{});
}

TEST_F(CaptureCommand, ProgramThatCannotStartFailsWithTheSystemErrorAsCause) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"velmora-no-such-capture-program", "No such file or directory (os error 2)"},
        {dir.path().string(), "Permission denied (os error 13)"},
    };
    for (const auto& [program, cause] : cases) {
        stats_->set_error("earlier");
        const std::vector<std::string> words{program, "--flag"};
        auto receiver = start_capture_command(words, stats_, *runtime_);
        ASSERT_FALSE(receiver.ok());
        EXPECT_EQ(receiver.error().message(), "failed to spawn capture command: " + program + " --flag");
        EXPECT_EQ(receiver.error().causes(), std::vector<std::string>{cause});
        const auto snapshot = stats_->snapshot();
        EXPECT_EQ(snapshot.audio_source, program + " --flag");
        EXPECT_FALSE(snapshot.audio_source_running);
        EXPECT_FALSE(snapshot.last_audio_error.has_value());
    }
}

// The fixture reports "pid N: [arg]..." on stderr and then waits to be ended.
pid_t reported_pid(const std::string& line) { return static_cast<pid_t>(std::stol(line.substr(4))); }

TEST_F(CaptureCommand, DiagnosticLinesShowWhileRunningAndWordsArriveUnchanged) {
    const std::vector<std::string> words{fixture("report_then_wait.sh"), "\"quoted", "phrase\"", "$HOME"};
    auto receiver = start_capture_command(words, stats_, *runtime_);
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(wait_until([&] { return stats_->snapshot().last_audio_error.has_value(); }));
    const auto snapshot = stats_->snapshot();
    EXPECT_TRUE(snapshot.audio_source_running);
    EXPECT_EQ(snapshot.audio_source, words[0] + " \"quoted phrase\" $HOME");
    const std::string line = *snapshot.last_audio_error;
    EXPECT_EQ(line.substr(line.find(':')), ": [\"quoted] [phrase\"] [$HOME]");
    EXPECT_EQ(::kill(reported_pid(line), 0), 0);
}

// The process writes its line at once, while the sender is still setting up behind the spawn;
// whatever the timing, the line must never be seen on a source not yet marked running.
TEST(CaptureCommandStart, AnImmediateFirstLineAlwaysMeetsARunningSource) {
    for (int attempt = 0; attempt < 25; ++attempt) {
        SCOPED_TRACE(attempt);
        auto runtime = Runtime::create(1);
        ASSERT_TRUE(runtime.ok());
        auto stats = std::make_shared<AudioStats>();
        auto receiver =
            start_capture_command(std::vector<std::string>{fixture("report_then_wait.sh")}, stats, *runtime.value());
        ASSERT_TRUE(receiver.ok());
        ASSERT_TRUE(wait_until([&] { return stats->snapshot().last_audio_error.has_value(); }));
        const auto snapshot = stats->snapshot();
        EXPECT_TRUE(snapshot.audio_source_running);
        EXPECT_EQ(snapshot.last_audio_error->rfind("pid ", 0), 0u) << *snapshot.last_audio_error;
        runtime.value()->shutdown();
    }
}

TEST_F(CaptureCommand, RuntimeShutdownEndsARunningProcess) {
    auto receiver = start_capture_command(std::vector<std::string>{fixture("report_then_wait.sh")}, stats_, *runtime_);
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(wait_until([&] { return stats_->snapshot().last_audio_error.has_value(); }));
    const pid_t pid = reported_pid(*stats_->snapshot().last_audio_error);

    // Asked to end first; the fixture does at once.
    runtime_->shutdown();
    ASSERT_TRUE(wait_until([&] { return !stats_->snapshot().audio_source_running; }));
    EXPECT_EQ(stats_->snapshot().last_audio_error,
              "capture stdout stopped: early eof; capture process exited: signal: 15 (SIGTERM)");
    // Waited for, so not even a zombie is left.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(CaptureCommand, ClosedQueueStillWaitsForTheProcessAndRecordsItsExit) {
    auto receiver =
        start_capture_command(std::vector<std::string>{fixture("pcm_then_exit.sh"), "100", "0"}, stats_, *runtime_);
    ASSERT_TRUE(receiver.ok());
    { auto gone = std::move(receiver.value()); }
    ASSERT_TRUE(wait_until(
        [&] { return !stats_->snapshot().audio_source_running && stats_->snapshot().last_audio_error.has_value(); }));
    const auto snapshot = stats_->snapshot();
    EXPECT_EQ(snapshot.last_audio_error, "capture process exited: exit code: 0");
    // The queue was gone before the output ended: no stop text, only the exit (the script's
    // writer died on the closed pipe; the script itself then exits normally).
    EXPECT_GE(snapshot.audio_frames, 1u);
    EXPECT_LE(snapshot.audio_frames, CHUNK_QUEUE_CAPACITY + 1);
}

}  // namespace
}  // namespace velmora
