// velmora-listen --sync end to end: with the real sender it reads the sender's clock, places the
// stream on it and plays; a sender that cannot tell its clock or its chunks' timing ends the
// run with the reason, for playing out of step is not what was asked for.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/fake_sender.hpp"
#include "e2e/support/sender_process.hpp"
#include "e2e/support/wav_file.hpp"
#include "support/linux/audio_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

struct Ended {
    std::optional<int> status;
    std::string out;
    std::string err;
};

Ended run_listener(std::vector<std::string> args) {
    ChildProcess listener(build_program("velmora-listen"), std::move(args));
    Ended ended;
    ended.status = listener.wait_exit(30s);
    ended.out = listener.read_stdout_to_end(5s);
    ended.err = listener.stderr_text();
    return ended;
}

// The last figures line that reports the sender's clock: its offset and round trip.
std::optional<std::pair<double, double>> last_clock_figures(const std::string& out) {
    std::optional<std::pair<double, double>> found;
    for (std::size_t at = out.find("sync: clock offset "); at != std::string::npos;
         at = out.find("sync: clock offset ", at + 1)) {
        double offset = 0;
        double round_trip = 0;
        if (std::sscanf(out.c_str() + at, "sync: clock offset %lf ms, round trip %lf ms", &offset, &round_trip) == 2) {
            found.emplace(offset, round_trip);
        }
    }
    return found;
}

// Sender and listener share this machine's steady clock, so the offset found must be zero
// within half the round trip it came from (and the figures' rounding).
TEST(ListenerInStep, WithTheRealSenderTheClockIsFoundAndTheTonePlays) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    TempDir dir("listen-in-step");
    const auto wav_path = dir.path() / "room.wav";
    const Ended ended =
        run_listener({"http://127.0.0.1:" + std::to_string(ready.port) + "/?token=" + ready.token, "--sync", "100",
                      "--output", "wav:" + wav_path.string(), "--stats", "--seconds", "4"});
    ASSERT_EQ(ended.status, 0) << ended.err;
    const auto clock = last_clock_figures(ended.out);
    ASSERT_TRUE(clock) << ended.out;
    EXPECT_LE(std::abs(clock->first), clock->second / 2 + 0.001) << ended.out;
    EXPECT_NE(ended.out.find(", target 100 ms,"), std::string::npos) << ended.out;

    const WavContents wav = read_wav(wav_path);
    const auto tone = measure_tone(tail(wav.samples, 1.0), 0, 48000);
    EXPECT_NEAR(tone.frequency, 440.0, 5.0);
    EXPECT_GT(tone.peak, 0.05f);
}

std::string http_answer(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

// Serves /clock with `clock_answer` and the stream with `stream` (after the format message).
FakeSender::Script sender_with(std::string clock_answer, std::function<void(FakeSender::Connection&)> stream) {
    return [clock_answer, stream](FakeSender::Connection& c) {
        const std::string head = c.read_request();
        if (head.starts_with("GET /clock?")) {
            c.send_raw(clock_answer);
            c.hold();
            return;
        }
        c.accept_websocket_request(head);
        c.send_frame(1,
                     format_message_with("\"codec\":\"pcm_f32le\",\"sampleRate\":48000,\"channels\":2,\"chunkMs\":20"));
        stream(c);
        c.hold();
    };
}

TEST(ListenerInStep, ASenderThatCannotPlayInStepEndsTheRunSayingWhy) {
    const std::string good_clock = http_answer("200 OK", R"({"clockUs":5000000})");
    const std::string chunk(7680, '\0');
    const struct {
        const char* name;
        FakeSender::Script script;
        const char* shown;
    } cases[] = {
        {"NoClock", sender_with(http_answer("404 Not Found", "Not Found"), [](FakeSender::Connection&) {}),
         "does not tell its clock"},
        {"AClockThatIsNone", sender_with(http_answer("200 OK", R"({"clockUs":-1})"), [](FakeSender::Connection&) {}),
         "the sender's clock answer is not one"},
        {"NoTiming", sender_with(good_clock, [chunk](FakeSender::Connection& c) { c.send_frame(2, chunk); }),
         "the sender sent a chunk without its timing"},
        {"TwoTimings",
         sender_with(good_clock,
                     [](FakeSender::Connection& c) {
                         c.send_frame(1, R"({"type":"timing","chunk":1,"clockUs":5})");
                         c.send_frame(1, R"({"type":"timing","chunk":2,"clockUs":6})");
                     }),
         "two chunk timings without a chunk between them"},
        {"ATimingThatIsNone",
         sender_with(good_clock,
                     [](FakeSender::Connection& c) { c.send_frame(1, "{\"type\":\"timing\",\"chunk\":\"\x1b[2J\"}"); }),
         "no chunk timing: {\"type\":\"timing\",\"chunk\":\"\\x1b[2J\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSender sender(c.script);
        const Ended ended = run_listener({sender.url(), "--sync", "--output", "null"});
        EXPECT_EQ(ended.status, 1);
        EXPECT_NE(ended.err.find(c.shown), std::string::npos) << ended.err;
        EXPECT_EQ(ended.err.find('\x1b'), std::string::npos);
    }
}

}  // namespace
}  // namespace velmora::test
