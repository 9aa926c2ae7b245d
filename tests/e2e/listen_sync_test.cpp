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
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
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
// A listener may take this long to settle (below), a generous bound: one that a stall set far
// back comes down at 10 ms a second.
constexpr auto SETTLE_WITHIN = 40s;
constexpr int RECORDED_SECONDS = 12;
constexpr std::size_t FEWEST_PAIRS = 24;  // of the 48 clicks played while recording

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

// velmora-listen with --stats, and the lines of it the test has read.
struct Listener {
    ChildProcess process;
    std::string said;
};

// Whether a --stats line shows a listener that plays as it will go on playing: it has the
// sender's clock when it plays in sync, and what waits in its buffer is no more than 10 ms above
// its delay target. A connection begins with a burst, and moving a stream to another sink holds
// it back for a moment: a listener at its own delay plays faster until it is down to its target.
bool settled(const std::string& line) {
    const auto buffer = line.find(", buffer ");
    const auto target = line.find(", target ");
    if (!line.starts_with("chunks ") || buffer == std::string::npos || target == std::string::npos ||
        line.find("waiting for the sender's clock") != std::string::npos) {
        return false;
    }
    return std::stod(line.substr(buffer + 9)) <= std::stod(line.substr(target + 9)) + 10;
}

// Reads the listener's lines until two in a row show it settled, or the bound passes (the
// measurement then tells what it heard).
void wait_until_settled(Listener& listener, std::chrono::steady_clock::time_point deadline) {
    int in_a_row = 0;
    while (in_a_row < 2 && std::chrono::steady_clock::now() < deadline) {
        std::optional<std::string> line;
        try {
            line = listener.process.read_stdout_line(5s);
        } catch (const TimeoutError&) {
            return;
        }
        if (!line) {
            return;
        }
        listener.said += *line + "\n";
        in_a_row = settled(*line) ? in_a_row + 1 : 0;
    }
}

// What a listener said of itself, once stopped as Ctrl-C stops it.
std::string stop_and_report(Listener& listener) {
    listener.process.send_signal(SIGINT);
    listener.process.wait_exit(10s);
    try {
        return listener.said + listener.process.read_stdout_to_end(5s) + listener.process.stderr_text();
    } catch (const TimeoutError&) {
        return listener.said + listener.process.stderr_text();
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
    // The room is made by moving each listener's stream to its own remap sink, and PipeWire's
    // pulse server now and then leaves one of two moved streams on the default sink (seen in
    // 3 of 11 runs: that side's recording held no click), so the room stands on PulseAudio.
    if (test_audio_server() == AudioServer::pipewire) {
        GTEST_SKIP() << "the room's streams are moved reliably on PulseAudio only";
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
        Listener left{{build_program("velmora-listen"), listen_through(near)}, {}};
        Listener right{{build_program("velmora-listen"), listen_through(further)}, {}};
        ASSERT_TRUE(move_playback_of(left.process, room.left_sink())) << left.process.stderr_text();
        ASSERT_TRUE(move_playback_of(right.process, room.right_sink())) << right.process.stderr_text();
        const auto deadline = std::chrono::steady_clock::now() + SETTLE_WITHIN;
        wait_until_settled(left, deadline);
        wait_until_settled(right, deadline);
        const std::vector<float> recorded = record(room.monitor(), RECORDED_SECONDS);
        const std::string routes = playback_routes();
        const std::string left_report = stop_and_report(left);
        const std::string right_report = stop_and_report(right);
        const std::string reports =
            "left listener:\n" + left_report + "right listener:\n" + right_report + "sinks and streams:\n" + routes;

        const std::vector<double> left_clicks = click_times(recorded, 0);
        const std::vector<double> right_clicks = click_times(recorded, 1);
        const std::vector<double> skews = paired_skews_ms(
            left_clicks, right_clicks, std::chrono::duration<double, std::milli>(CLICK_PERIOD).count() / 2);
        ASSERT_GE(skews.size(), FEWEST_PAIRS) << recorded.size() / 2 << " frames recorded, clicks heard left "
                                              << left_clicks.size() << ", right " << right_clicks.size() << "\n"
                                              << reports;
        const double skew = median(skews);
        std::printf("%s: skew right - left %+.3f ms (median of %zu pairs; clicks heard left %zu, right %zu)\n", c.name,
                    skew, skews.size(), left_clicks.size(), right_clicks.size());
        EXPECT_GT(skew, c.lowest_skew_ms) << "skews (ms): " << listed(skews) << "\n" << reports;
        EXPECT_LT(skew, c.highest_skew_ms) << "skews (ms): " << listed(skews) << "\n" << reports;
    }
}

}  // namespace
}  // namespace velmora::test
