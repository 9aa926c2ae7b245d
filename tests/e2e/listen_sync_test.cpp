// Two velmora-listen in one room, one of them 40 ms further from the sender (both ways, as a
// slower Wi-Fi path is). Each at its own delay, the further one is heard that much later, an
// echo; with --sync both play each chunk at the sender's time of it plus the common delay, and
// are heard together. The room is the test audio server's: each listener plays into its own
// channel of one sink, and one recording of that sink's monitor hears both on one clock.
// Directions only: the bounds leave room for a busy machine's stalls.

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/support/click_track.hpp"
#include "e2e/support/delaying_relay.hpp"
#include "e2e/support/fifo_writer.hpp"
#include "e2e/support/listening_room.hpp"
#include "e2e/support/sender_process.hpp"
#include "support/linux/audio_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr auto CLICK_PERIOD = 250ms;
constexpr auto FURTHER = 40ms;
// Long enough for a listener in sync to have read the sender's clock and filled its delay.
constexpr auto SETTLE = 4s;
constexpr int RECORDED_SECONDS = 10;
constexpr std::size_t FEWEST_PAIRS = 16;  // of the 40 clicks played while recording

// velmora-sender --input stdin, its standard input the FIFO at `fifo`: a shell opens it and
// becomes the sender (the same pid), so the handle stops the sender itself.
SenderProcess sender_reading(const std::filesystem::path& fifo) {
    return SenderProcess("/bin/sh",
                         {"-c", "fifo=$1; shift; exec \"$@\" < \"$fifo\"", "sh", fifo.string(),
                          build_program("velmora-sender").string(), "--no-gui", "--input", "stdin", "--port", "0"});
}

// `seconds` of the room, interleaved stereo floats; fewer samples if parec gave up.
std::vector<float> record(const std::string& monitor, int seconds) {
    ChildProcess parec("parec", {"--raw", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20",
                                 "--device=" + monitor});
    const std::size_t bytes = static_cast<std::size_t>(seconds) * 48000 * 2 * sizeof(float);
    return as_floats(parec.read_stdout(bytes, std::chrono::seconds(seconds) + 20s));
}

// What a listener said of itself (its --stats lines), once stopped as Ctrl-C stops it.
std::string stop_and_report(ChildProcess& listener) {
    listener.send_signal(SIGINT);
    listener.wait_exit(10s);
    try {
        return listener.read_stdout_to_end(5s) + listener.stderr_text();
    } catch (const TimeoutError&) {
        return listener.stderr_text();
    }
}

std::string listed(const std::vector<double>& values) {
    std::ostringstream text;
    for (const double value : values) {
        text << value << ' ';
    }
    return text.str();
}

TEST(ListenersInOneRoom, TheFurtherOneIsHeardLaterUnlessBothPlayInSync) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    const ListeningRoom room("velmora_sync_room");
    TempDir dir("sync");
    const auto fifo = dir.path() / "clicks";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SenderProcess sender = sender_reading(fifo);
    const int writer = open_fifo_writer(fifo);
    ASSERT_GE(writer, 0) << sender.stderr_text();
    const ClickFeed feed(writer, CLICK_PERIOD);
    const ReadyLines& ready = sender.wait_ready();
    const DelayingRelay near(ready.port, 0ms);
    const DelayingRelay further(ready.port, FURTHER);

    const struct {
        const char* name;
        std::vector<std::string> args;
        double lowest_skew_ms;  // the median of right - left, over the pairs of clicks
        double highest_skew_ms;
    } cases[] = {
        // A deeper floor than the default keeps a busy machine's stalls from running either dry.
        {"each at its own delay", {"--delay", "100"}, 25.0, 1000.0},
        {"in sync at the default delay", {"--sync"}, -8.0, 8.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listen_through = [&](const DelayingRelay& link) {
            std::vector<std::string> args{"http://127.0.0.1:" + std::to_string(link.port()) + "/?token=" + ready.token,
                                          "--output", "device", "--stats"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            return args;
        };
        ChildProcess left(build_program("velmora-listen"), listen_through(near));
        ChildProcess right(build_program("velmora-listen"), listen_through(further));
        ASSERT_TRUE(move_playback_of(left, room.left_sink())) << left.stderr_text();
        ASSERT_TRUE(move_playback_of(right, room.right_sink())) << right.stderr_text();
        std::this_thread::sleep_for(SETTLE);
        const std::vector<float> recorded = record(room.monitor(), RECORDED_SECONDS);
        const std::string left_report = stop_and_report(left);
        const std::string right_report = stop_and_report(right);
        const std::string reports = "left listener:\n" + left_report + "right listener:\n" + right_report;

        const std::vector<double> left_clicks = click_times(recorded, 0);
        const std::vector<double> right_clicks = click_times(recorded, 1);
        const std::vector<double> skews = paired_skews_ms(
            left_clicks, right_clicks, std::chrono::duration<double, std::milli>(CLICK_PERIOD).count() / 2);
        ASSERT_GE(skews.size(), FEWEST_PAIRS) << recorded.size() / 2 << " frames recorded\n" << reports;
        const double skew = median(skews);
        std::printf("%s: skew right - left %+.3f ms (median of %zu pairs; clicks heard left %zu, right %zu)\n", c.name,
                    skew, skews.size(), left_clicks.size(), right_clicks.size());
        EXPECT_GT(skew, c.lowest_skew_ms) << "skews (ms): " << listed(skews) << "\n" << reports;
        EXPECT_LT(skew, c.highest_skew_ms) << "skews (ms): " << listed(skews) << "\n" << reports;
    }
}

}  // namespace
}  // namespace velmora::test
