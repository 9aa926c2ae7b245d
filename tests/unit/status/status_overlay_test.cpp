/*
 * Tests two things: how helper status text becomes a user hint, and how a status file on disk is
 * laid over a stats snapshot. audio_error_hint is checked against an ordered table in which the
 * first matching rule wins. apply_status_file is checked to put the file's trimmed text into
 * last_audio_error, to clear audio_source_running unless that text starts with a lowercase "ok:",
 * and to keep audio_source and audio_frames. Empty, blank, non-UTF-8, missing, directory and FIFO
 * files must leave the snapshot untouched, and long files are cut at 64 KiB on a character
 * boundary.
 */
#include "status/status_overlay.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The expected hints, compared by value, so each must equal the returned text byte for byte; H5 is
// the one returned when no rule matches.
constexpr std::string_view H1 = "macOS 설정에서 화면 및 시스템 오디오 녹음 권한을 허용한 뒤 앱을 다시 실행하세요.";
constexpr std::string_view H2 =
    "화면 캡처 권한은 통과했지만 macOS가 시스템 오디오 버퍼를 제공하지 않고 있습니다. macOS 13에서는 "
    "BlackHole 같은 가상 오디오 출력 장치 또는 macOS 14.2 이상의 Core Audio Tap 방식이 필요합니다.";
constexpr std::string_view H3 =
    "macOS 13에서는 BlackHole 2ch 같은 가상 오디오 장치가 필요합니다. 시스템 설정의 사운드 출력과 입력을 "
    "모두 BlackHole 2ch로 바꾼 뒤 PC Velmora Sender를 다시 실행하세요.";
constexpr std::string_view H4 =
    "이전 PC Velmora Sender가 남아 있을 수 있습니다. 앱을 완전히 종료한 뒤 다시 실행하세요.";
constexpr std::string_view H5 = "PC에서 오디오를 재생 중인지 확인한 뒤 앱을 다시 실행하세요.";

// The rows are ordered so that a text matching two rules shows which rule wins: TCC or unavailable
// shareable content beats the frame counters, and "Current input:" beats "stdin stopped". Matching
// is case-sensitive, so "tcc", "Shareable Content Unavailable" and "current input:" fall through
// to H5. H2 needs both a screenFrames count and audioBuffers=0 ("audioBuffers=0 only" is H5).
TEST(AudioErrorHint, RulesInOrder) {
    const std::pair<const char*, std::string_view> cases[] = {
        {"TCC denied", H1},
        {"shareable content unavailable", H1},
        {"TCC and early eof", H1},
        {"shareable content unavailable; screenFrames=1 audioBuffers=0", H1},
        {"ok: screenFrames=3 audioBuffers=0", H2},
        {"screenFrames=3 audioBuffers=0 stdin stopped", H2},
        {"screenFrames=3 audioBuffers=5", H5},
        {"audioBuffers=0 only", H5},
        {"no virtual system-audio device", H3},
        {"Current input: MacBook Microphone", H3},
        {"Current input: x; stdin stopped: early eof", H3},
        {"stdin stopped: early eof", H4},
        {"stdin stopped: stream did not contain valid UTF-8", H4},
        {"capture stdout stopped: early eof", H4},
        {"velmora-windows-capture started", H5},
        {"오디오 캡처 프레임이 아직 없습니다.", H5},
        {"tcc", H5},
        {"Shareable Content Unavailable", H5},
        {"current input:", H5},
        {"", H5},
    };
    for (const auto& [text, hint] : cases) {
        EXPECT_EQ(audio_error_hint(text), hint) << text;
    }
    // The text reported when no capture frames have arrived gets the fallback hint, not a rule of
    // its own.
    EXPECT_EQ(audio_error_hint(NO_CAPTURE_FRAMES_TEXT), H5);
}

// Every test in the fixture writes to one temp file named by the process id, so separate test
// processes never share it. TearDown removes the file, and removing a path that no longer exists
// is not an error for std::filesystem::remove.
class StatusFileOverlay : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(path_); }

    const std::filesystem::path& write(const std::string& bytes) {
        // The file is truncated and written as raw bytes, so "\r\n" and invalid UTF-8 reach the
        // reader unchanged. The temporary stream closes before the path is returned, so the file
        // is complete when apply_status_file opens it.
        std::ofstream(path_, std::ios::binary) << bytes;
        return path_;
    }

    // A running capture that already has an error, so a test can see which fields a file replaces
    // and which it keeps.
    static StatsSnapshot running_snapshot() {
        StatsSnapshot snapshot;
        snapshot.audio_source = "capture";
        snapshot.audio_source_running = true;
        snapshot.audio_frames = 5;
        snapshot.last_audio_error = "earlier";
        return snapshot;
    }

    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() / ("velmora-overlay-" + std::to_string(::getpid()) + ".txt");
};

// The text is trimmed of ASCII and Unicode whitespace (U+3000, U+00A0) at both ends, inner
// newlines kept. Running survives only when the trimmed text starts with lowercase "ok:": "OK:"
// and a bare "ok" both stop it, while "ok:" alone or after leading blanks keeps it.
TEST_F(StatusFileOverlay, TextReplacesTheErrorAndStopsUnlessOk) {
    const struct {
        std::string file;
        std::string error;
        bool running;
    } cases[] = {
        {"ok: screenFrames=3 audioBuffers=0", "ok: screenFrames=3 audioBuffers=0", true},
        {" \n TCC denied\t\r\n", "TCC denied", false},
        {"\u3000ok: fine\u00a0", "ok: fine", true},
        {"OK: upper case", "OK: upper case", false},
        {" ok: after a blank", "ok: after a blank", true},
        {"ok:", "ok:", true},
        {"ok", "ok", false},
        {"line one\nline two", "line one\nline two", false},
    };
    for (const auto& c : cases) {
        StatsSnapshot snapshot = running_snapshot();
        apply_status_file(snapshot, write(c.file));
        EXPECT_EQ(snapshot.last_audio_error, c.error) << c.file;
        EXPECT_EQ(snapshot.audio_source_running, c.running) << c.file;
        EXPECT_EQ(snapshot.audio_source, "capture");
        EXPECT_EQ(snapshot.audio_frames, 5u);
    }
}

// Empty text, whitespace-only text (U+2028, U+3000 and U+0085 count too), invalid UTF-8, an
// encoded surrogate, a missing file, no path and a directory must each leave the whole snapshot
// equal to the original.
TEST_F(StatusFileOverlay, UnusableFilesChangeNothing) {
    const StatsSnapshot original = running_snapshot();
    const std::optional<std::string> files[] = {
        std::string{},
        std::string(" \t\r\n\v\f"),
        std::string("\u2028\u3000 \u0085"),
        std::string("ok: \xff\xfe not UTF-8"),
        std::string("\xed\xa0\x80 surrogate"),
        std::nullopt,  // missing
    };
    for (const auto& file : files) {
        StatsSnapshot snapshot = original;
        if (file) {
            apply_status_file(snapshot, write(*file));
        } else {
            // Removed first so that the path names nothing at all.
            std::filesystem::remove(path_);
            apply_status_file(snapshot, path_);
        }
        EXPECT_EQ(snapshot, original) << file.value_or("(missing)");
    }

    StatsSnapshot snapshot = original;
    apply_status_file(snapshot, std::nullopt);
    EXPECT_EQ(snapshot, original);
    apply_status_file(snapshot, std::filesystem::temp_directory_path());  // a directory
    EXPECT_EQ(snapshot, original);
}

// Opening a FIFO for reading blocks until a writer appears, so apply_status_file must refuse it
// without opening it that way. The call runs on its own thread and is given ten seconds.
TEST_F(StatusFileOverlay, AFifoIsUnreadableAndNeverWaitedFor) {
    const auto fifo = path_.string() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const StatsSnapshot original = running_snapshot();
    StatsSnapshot snapshot = original;
    auto applied = std::async(std::launch::async, [&] { apply_status_file(snapshot, fifo); });
    const bool prompt = applied.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!prompt) {
        // Let a reader that waits for a writer go, so that the failing test still ends.
        std::ofstream(fifo) << "writer";
    }
    // The lambda captures snapshot by reference, so the call must have finished before the checks
    // read the snapshot or the frame unwinds.
    applied.wait();
    EXPECT_TRUE(prompt);
    EXPECT_EQ(snapshot, original);
    std::filesystem::remove(fifo);
}

// kept is 4 + 65531 = 65535 bytes, one short of 65536. One more "x" fills the bound exactly and is
// kept whole. A longer file is cut at byte 65536 and marked with "…". A two-byte é starting at
// byte 65535 would be split by the cut, so it is dropped whole and "…" follows the 65535 bytes.
TEST_F(StatusFileOverlay, OnlyTheFirst64KiBOfALongFileAreRead) {
    const std::string e_acute = "\xc3\xa9";
    const std::string kept = "TCC " + std::string(64 * 1024 - 5, 'x');
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {kept + "x", kept + "x"},                                // exactly the bound
        {kept + "xy" + std::string(1 << 20, 'z'), kept + "x…"},  // cut there and marked
        {kept + e_acute + "tail", kept + "…"},                   // never half a character
    };
    for (const auto& c : cases) {
        StatsSnapshot snapshot = running_snapshot();
        apply_status_file(snapshot, write(c.file));
        EXPECT_EQ(snapshot.last_audio_error, c.error) << c.file.size();
        EXPECT_FALSE(snapshot.audio_source_running);
    }
}

// Two writes to the same path give each call its own text, so nothing read by the first call is
// reused by the second.
TEST_F(StatusFileOverlay, ReadAfreshEveryTime) {
    StatsSnapshot first = running_snapshot();
    apply_status_file(first, write("TCC one"));
    StatsSnapshot second = running_snapshot();
    apply_status_file(second, write("ok: two"));
    EXPECT_EQ(first.last_audio_error, "TCC one");
    EXPECT_EQ(second.last_audio_error, "ok: two");
    EXPECT_TRUE(second.audio_source_running);
}

}  // namespace
}  // namespace velmora
