#include <algorithm>
#include <cmath>
#include <csignal>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "e2e/support/sine_and_sender.hpp"
#include "support/linux/audio_server.hpp"
#include "test_paths.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

const std::string HELPER = std::string(VELMORA_BUILD_DIR) + "/velmora-linux-capture";
constexpr std::size_t BLOCK = 7680;
constexpr std::size_t ONE_SECOND = 48000 * 8;

float block_peak(const std::vector<std::byte>& bytes) {
    float peak = 0;
    for (const float sample : as_floats(bytes)) {
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

// Reads blocks until one satisfies `wanted` (the monitor first hands over up to a couple of
// seconds of what the sink played before the helper connected).
template <class Wanted>
bool skip_until(ChildProcess& helper, Wanted wanted, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto block = helper.read_stdout(BLOCK, 5s);
        if (block.size() != BLOCK) {
            return false;
        }
        if (wanted(block)) {
            return true;
        }
    }
    return false;
}

TEST(LinuxCaptureHelper, FailsWithItsReportWhenNoAudioServerAnswers) {
    const auto dir = std::filesystem::temp_directory_path() / "velmora-no-server";
    ChildProcess helper(HELPER, {}, {"PULSE_SERVER=unix:" + (dir / "native").string()});

    const auto report = helper.read_stderr_to_end(10s);

    EXPECT_EQ(helper.wait_exit(10s), 1);
    EXPECT_EQ(report,
              "Error: failed to connect to audio server\n\nCaused by:\n"
              "    Connection refused (pulse error 6)\n");
    EXPECT_TRUE(helper.read_stdout(1, 1s).empty());
}

TEST(LinuxCaptureHelper, StreamsWhatIsPlayedAsWholeBlocks) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    SinePlayer sine(440, 0.5f);
    ASSERT_TRUE(sine.started());
    ChildProcess helper(HELPER, {});
    // Room for seconds of output: the helper never blocks mid-block while this test is busy,
    // so what is in the pipe when it is stopped is exactly what it wrote.
    fcntl(helper.stdout_fd(), F_SETPIPE_SZ, 1 << 20);

    ASSERT_EQ(helper.read_stderr_until("\n", 10s), "velmora-linux-capture started\n");
    ASSERT_TRUE(skip_until(
        helper, [](const auto& block) { return block_peak(block) > 0.4f; }, 15s))
        << "the tone never arrived";
    const auto second = helper.read_stdout(ONE_SECOND, 10s);
    ASSERT_EQ(second.size(), ONE_SECOND);

    expect_played_sine(as_floats(second));

    helper.send_signal(SIGTERM);
    EXPECT_EQ(helper.drain_stdout(10s) % BLOCK, 0u) << "a partial block was written";
}

TEST(LinuxCaptureHelper, DeliversContinuousSilenceWhenNothingPlays) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    // Arguments change nothing.
    ChildProcess helper(HELPER, {"--input", "device", "extra"});
    ASSERT_EQ(helper.read_stderr_until("\n", 10s), "velmora-linux-capture started\n");

    // A monitor runs with its sink's clock: idle, it hands over zeros in real time instead of
    // pausing (unlike a WASAPI loopback endpoint). Whatever earlier tests played may still be
    // in the first seconds, so the test waits for a quiet block and then wants a quiet second.
    ASSERT_TRUE(skip_until(
        helper, [](const auto& block) { return block_peak(block) == 0.0f; }, 15s));
    const auto second = helper.read_stdout(ONE_SECOND, 10s);
    ASSERT_EQ(second.size(), ONE_SECOND);
    EXPECT_EQ(block_peak(second), 0.0f);
}

TEST(LinuxCaptureHelper, EndsWhenTheReaderClosesThePipe) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    ChildProcess helper(HELPER, {});
    ASSERT_EQ(helper.read_stderr_until("\n", 10s), "velmora-linux-capture started\n");
    ASSERT_EQ(helper.read_stdout(BLOCK, 10s).size(), BLOCK);

    helper.close_stdout();

    EXPECT_EQ(helper.read_stderr_to_end(10s),
              "Error: failed to write PCM frame\n\nCaused by:\n    Broken pipe (os error 32)\n");
    EXPECT_EQ(helper.wait_exit(10s), 1);
}

}  // namespace
}  // namespace velmora::test
