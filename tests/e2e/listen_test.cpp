// velmora-listen end to end: what the PC plays comes out of the listener, into a WAV file or
// through the default output device, and its refusals and endings are the documented ones.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/cutting_relay.hpp"
#include "e2e/support/fake_sender.hpp"
#include "e2e/support/sender_process.hpp"
#include "e2e/support/sine_and_sender.hpp"
#include "e2e/support/wav_file.hpp"
#include "support/linux/audio_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// The second null sink of scripts/test-services.sh: where the device test moves the listener's
// playback, recorded through its monitor.
constexpr const char* LISTEN_SINK = "velmora_listen_test";
// The sound checks judge the chain, not its delay: a deep buffer keeps a busy test machine's
// scheduling stalls from punching silence into the second that is measured.
constexpr const char* LOADED_MACHINE_DELAY_MS = "200";

// Moves the playback stream of the program called `application` to `sink` once it shows up:
// the listener plays on the default device as it would on a desktop, and the test takes its
// stream over to the sink it records.
bool move_playback_to(const std::string& application, const std::string& sink) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        ChildProcess list("pactl", {"list", "sink-inputs"});
        const auto bytes = list.read_stdout(1 << 20, 5s);
        list.wait_exit(5s);
        const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const auto name = text.find("application.name = \"" + application + "\"");
        const auto block = name == std::string::npos ? std::string::npos : text.rfind("Sink Input #", name);
        if (block != std::string::npos) {
            const std::string index = std::to_string(std::stoul(text.substr(block + 12)));
            ChildProcess move("pactl", {"move-sink-input", index, sink});
            return move.wait_exit(5s) == 0;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string stream_url(const ReadyLines& ready, const std::string& token) {
    return "http://127.0.0.1:" + std::to_string(ready.port) + "/?token=" + token;
}

TEST(Listener, TheWavFileHoldsWhatThePcPlays) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    const SineAndSender chain({"--no-gui", "--port", "0"});
    const auto& ready = chain.ready;

    TempDir dir("listen");
    const auto wav_path = dir.path() / "pc.wav";
    ChildProcess listener(build_program("velmora-listen"),
                          {stream_url(ready, ready.token), "--output", "wav:" + wav_path.string(), "--seconds", "4",
                           "--delay", std::string(LOADED_MACHINE_DELAY_MS)});
    EXPECT_EQ(listener.read_stdout_line(10s),
              "Receiving pcm_f32le, 48000 Hz, 2 channels from 127.0.0.1:" + std::to_string(ready.port));
    ASSERT_EQ(listener.wait_exit(20s), 0) << listener.stderr_text();

    const WavContents wav = read_wav(wav_path);
    EXPECT_EQ(wav.riff_size + 8, wav.file_size);
    EXPECT_EQ(wav.data_size + 58, wav.file_size);
    // Four seconds of output at the output's own pace, give or take a scheduling slip.
    EXPECT_NEAR(static_cast<double>(wav.samples.size()) / 2 / 48000, 4.0, 0.2);
    // The monitor first hands over what the sink played before; judge the last second.
    expect_played_sine(tail(wav.samples, 1.0), 0.5f);
}

TEST(Listener, TheDefaultOutputDevicePlaysWhatThePcPlays) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    const SineAndSender chain({"--no-gui", "--port", "0"});
    const auto& ready = chain.ready;

    ChildProcess listener(build_program("velmora-listen"),
                          {stream_url(ready, ready.token), "--seconds", "20", "--delay", LOADED_MACHINE_DELAY_MS});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    ASSERT_TRUE(move_playback_to("velmora-listen", LISTEN_SINK));
    ChildProcess recorder("parec", {"--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                    std::string("--device=") + LISTEN_SINK + ".monitor"});
    recorder.read_stdout(2 * 48000 * 8, 10s);  // let the chain settle
    const auto recorded = as_floats(recorder.read_stdout(48000 * 8, 10s));
    ASSERT_EQ(recorded.size(), 48000u * 2);
    expect_played_sine(recorded, 0.5f);

    listener.send_signal(SIGINT);
    EXPECT_EQ(listener.wait_exit(10s), 0) << listener.stderr_text();
}

TEST(Listener, CtrlCEndsWithStatusZeroAndACompleteWav) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    TempDir dir("listen");
    const auto wav_path = dir.path() / "cut.wav";
    ChildProcess listener(build_program("velmora-listen"),
                          {stream_url(ready, ready.token), "--output", "wav:" + wav_path.string()});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    std::this_thread::sleep_for(500ms);
    listener.send_signal(SIGINT);
    ASSERT_EQ(listener.wait_exit(10s), 0) << listener.stderr_text();
    const WavContents wav = read_wav(wav_path);
    EXPECT_GT(wav.samples.size(), 0u);
    EXPECT_EQ(wav.riff_size + 8, wav.file_size);
    EXPECT_EQ(wav.data_size + 58, wav.file_size);
}

TEST(Listener, RefusalsEndWithStatusOneAndTheirCause) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    const struct {
        std::vector<std::string> args;
        const char* report;
    } cases[] = {
        {{stream_url(ready, ready.token + "x"), "--output", "null"}, "Error: the sender refused the token\n"},
        {{"http://127.0.0.1:1/?token=a", "--output", "null"},
         "Error: cannot connect to the sender at 127.0.0.1:1\n\nCaused by:\n    Connection refused (os error 111)\n"},
        {{"velmora://connect?host=127.0.0.1&port=1&token=a&codec=opus", "--output", "null"},
         "Error: the sender announces another format: codec=opus\n\nCaused by:\n"
         "    velmora-listen plays pcm_f32le, 48000 Hz, 2 channels\n"},
        {{"--delay", "5", "u"},
         "Error: invalid --delay value: 5\n\nCaused by:\n    expected a whole number from 20 to 500\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        ChildProcess listener(build_program("velmora-listen"), c.args);
        ASSERT_EQ(listener.wait_exit(10s), 1);
        EXPECT_EQ(listener.stderr_text(), c.report);
    }
}

// A sender is whatever answers at the address a person typed: what it sends is untrusted.

std::string format_message() {
    return format_message_with(R"("codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20)");
}

// Accepts the stream and sends the format message.
void open_stream(FakeSender::Connection& connection) {
    connection.accept_websocket();
    connection.send_frame(1, format_message());
}

std::string chunk_of(float value) {
    std::string bytes(7680, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += sizeof value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    return bytes;
}

struct Ended {
    std::optional<int> status;
    std::string out;
    std::string err;
};

Ended run_listener(std::vector<std::string> args, std::chrono::seconds limit = 30s) {
    ChildProcess listener(build_program("velmora-listen"), std::move(args));
    Ended ended;
    ended.status = listener.wait_exit(limit);
    ended.out = listener.read_stdout_to_end(5s);
    ended.err = listener.stderr_text();
    return ended;
}

TEST(ListenerAndAHostileSender, AnUnansweredUpgradeEndsAfterTheTimeLimit) {
    FakeSender sender([](FakeSender::Connection& connection) {
        connection.read_request();
        connection.hold();
    });
    const Ended ended = run_listener({sender.url(), "--output", "null"});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "Error: the sender at 127.0.0.1:" + std::to_string(sender.port()) +
                             " did not answer the WebSocket handshake\n\nCaused by:\n    no answer within 10 s\n");
}

// A close frame ends that stream; the listener says so and connects again, as after any other
// break, and plays the next stream it gets.
TEST(ListenerAndAHostileSender, ACloseFrameEndsTheStreamAndTheListenerConnectsAgain) {
    std::atomic<int> streams = 0;
    FakeSender sender([&streams](FakeSender::Connection& connection) {
        open_stream(connection);
        if (++streams == 1) {
            connection.send_frame(2, chunk_of(0.25f));
            connection.send_frame(8, std::string("\x03\xe8", 2) + "bye");
            connection.hold();  // the TCP connection stays open
            return;
        }
        while (connection.pause(20ms)) {
            connection.send_frame(2, chunk_of(0.25f));
        }
    });
    const Ended ended = run_listener({sender.url(), "--output", "null", "--seconds", "3"});
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err,
              "velmora-listen: the stream ended: the sender closed it (close code 1000: bye); connecting again in "
              "0.5 s (try 1)\n");
    EXPECT_EQ(streams.load(), 2);
    const std::string receiving =
        "Receiving pcm_f32le, 48000 Hz, 2 channels from 127.0.0.1:" + std::to_string(sender.port());
    EXPECT_EQ(ended.out, receiving + "\n" + receiving + "\n");
}

// The sender sends nothing while the PC plays nothing: that is no reason to end.
TEST(ListenerAndAHostileSender, AQuietStreamIsWaitedForAndShown) {
    FakeSender sender([](FakeSender::Connection& connection) {
        open_stream(connection);
        connection.hold();
    });
    const Ended ended = run_listener({sender.url(), "--output", "null", "--stats", "--seconds", "3"});
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_NE(ended.out.find(", waiting for audio, 2 s\n"), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("total: chunks 0, underruns 0, overruns 0, repaired samples 0, waiting for audio, 3 s\n"),
              std::string::npos)
        << ended.out;
}

// Whatever the sender says reaches the terminal escaped and cut: no escape sequence (a
// changed title, a cleared screen), no line of its own, no flood.
TEST(ListenerAndAHostileSender, TextFromTheSenderIsShownEscapedAndCut) {
    const struct {
        const char* name;
        FakeSender::Script script;
        const char* shown;  // a part of the report
    } cases[] = {
        {"ControlSequencesInTheCodec",
         [](FakeSender::Connection& c) {
             c.accept_websocket();
             c.send_frame(1, format_message_with("\"codec\":\"\x1b]0;pwned\x07\x1b[2J\",\"sampleRate\":48000,"
                                                 "\"channels\":2,\"chunkMs\":20"));
             c.hold();
         },
         "another format: \\x1b]0;pwned\\x07\\x1b[2J, 48000 Hz"},
        {"LineFeedsInTheFirstMessage",
         [](FakeSender::Connection& c) {
             c.accept_websocket();
             c.send_frame(1, "not a format\nError: forged\n");
             c.hold();
         },
         "not a format message: not a format\\nError: forged\\n"},
        {"AHugeRefusal",
         [](FakeSender::Connection& c) {
             c.read_request();
             c.send_raw("HTTP/1.1 403 Forbidden\r\nContent-Length: 10485760\r\n\r\n" + std::string(10485760, 'a'));
             c.hold();
         },
         "HTTP 403 Forbidden: aaaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSender sender(c.script);
        const Ended ended = run_listener({sender.url(), "--output", "null"});
        EXPECT_EQ(ended.status, 1);
        EXPECT_NE(ended.err.find(c.shown), std::string::npos) << ended.err.substr(0, 500);
        EXPECT_EQ(ended.err.find('\x1b'), std::string::npos);
        EXPECT_EQ(ended.err.find("\nError: forged"), std::string::npos);
        EXPECT_LT(ended.err.size(), 1000u);
    }
    // A host that decodes to a line break of its own.
    const Ended forged =
        run_listener({"velmora://connect?host=127.0.0.1%0d%0aError:%20forged&port=1&token=t", "--output", "null"});
    EXPECT_EQ(forged.status, 1);
    EXPECT_NE(forged.err.find("127.0.0.1\\r\\nError: forged"), std::string::npos) << forged.err;
    EXPECT_EQ(forged.err.find("\nError: forged"), std::string::npos) << forged.err;
}

// A sender that is not a Velmora sender, or one of another make: the listener refuses what it
// did not ask for and what it cannot play, before anything plays.
TEST(ListenerAndAHostileSender, AnswersItDidNotAskForAreRefused) {
    const struct {
        const char* name;
        FakeSender::Script script;
        const char* report;
    } cases[] = {
        {"AnExtension",
         [](FakeSender::Connection& c) {
             c.accept_websocket([](auto& answer) { answer.set("Sec-WebSocket-Extensions", "permessage-deflate"); });
             c.send_frame(1, format_message());
             c.hold();
         },
         "answered the handshake with what this client did not ask for\n\nCaused by:\n    "
         "Sec-WebSocket-Extensions: permessage-deflate\n"},
        {"ASubprotocol",
         [](FakeSender::Connection& c) {
             c.accept_websocket([](auto& answer) { answer.set("Sec-WebSocket-Protocol", "chat"); });
             c.send_frame(1, format_message());
             c.hold();
         },
         "answered the handshake with what this client did not ask for\n\nCaused by:\n    "
         "Sec-WebSocket-Protocol: chat\n"},
        {"AnotherChunkLength",
         [](FakeSender::Connection& c) {
             c.accept_websocket();
             c.send_frame(1,
                          format_message_with(R"("codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":40)"));
             c.hold();
         },
         "Error: the sender streams another format: pcm_f32le, 48000 Hz, 2 channels, 40 ms chunks\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSender sender(c.script);
        const Ended ended = run_listener({sender.url(), "--output", "null"});
        EXPECT_EQ(ended.status, 1);
        EXPECT_NE(ended.err.find(c.report), std::string::npos) << ended.err;
        EXPECT_EQ(ended.out, "");
    }
}

// NaN and infinite samples, and samples past full scale, never reach an output as they are.
TEST(ListenerAndAHostileSender, SamplesBeyondFullScaleAreHeldToItAndCounted) {
    FakeSender sender([](FakeSender::Connection& c) {
        open_stream(c);
        const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 5.0f, 0.25f};
        for (int i = 0; c.pause(20ms); ++i) {
            c.send_frame(2, chunk_of(values[i % 5]));
        }
    });
    TempDir dir("listen");
    const auto wav_path = dir.path() / "held.wav";
    const Ended ended = run_listener(
        {sender.url(), "--output", "wav:" + wav_path.string(), "--seconds", "2", "--delay", "20", "--stats"});
    ASSERT_EQ(ended.status, 0) << ended.err;
    const WavContents wav = read_wav(wav_path);
    ASSERT_GT(wav.samples.size(), 0u);
    for (const float sample : wav.samples) {
        ASSERT_TRUE(sample >= -1.0f && sample <= 1.0f) << sample;
    }
    const auto total = ended.out.find("total: chunks ");
    ASSERT_NE(total, std::string::npos) << ended.out;
    const auto repaired = ended.out.find("repaired samples ", total);
    ASSERT_NE(repaired, std::string::npos) << ended.out;
    EXPECT_GT(std::stoul(ended.out.substr(repaired + 17)), 0u) << ended.out;
}

// A closed terminal (SIGHUP) ends the run as Ctrl-C does: the WAV file is complete.
TEST(ListenerAndAHostileSender, SighupEndsWithStatusZeroAndACompleteWav) {
    FakeSender sender([](FakeSender::Connection& c) {
        open_stream(c);
        while (c.pause(20ms)) {
            c.send_frame(2, chunk_of(0.25f));
        }
    });
    TempDir dir("listen");
    const auto wav_path = dir.path() / "hangup.wav";
    ChildProcess listener(build_program("velmora-listen"), {sender.url(), "--output", "wav:" + wav_path.string()});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    std::this_thread::sleep_for(1s);
    listener.send_signal(SIGHUP);
    ASSERT_EQ(listener.wait_exit(10s), 0) << listener.stderr_text();
    const WavContents wav = read_wav(wav_path);
    EXPECT_GT(wav.samples.size(), 0u);
    EXPECT_EQ(wav.riff_size + 8, wav.file_size);
    EXPECT_EQ(wav.data_size + 58, wav.file_size);
}

// The number after `label` in each --stats line ("chunks ..." lines), in order.
std::vector<long> figures_in(const std::string& out, std::string_view label) {
    std::vector<long> values;
    std::size_t line = 0;
    while ((line = out.find("chunks ", line)) != std::string::npos) {
        const auto end = out.find('\n', line);
        const auto at = out.find(label, line);
        if (at != std::string::npos && at < end) {
            values.push_back(std::stol(out.substr(at + label.size())));
        }
        line = end;
    }
    return values;
}

// The delay follows the link: 20 ms chunks on an exact schedule with one 120 ms stall in it,
// whose chunks all come at its end. The delay rises at once past the stall and comes back down
// once the link is calm. Directions only: the figures depend on the machine.
TEST(ListenerOverAnUnevenLink, TheDelayRisesPastAStallAndComesBackDown) {
    constexpr auto CALM_BEFORE = 4s;
    constexpr auto STALL = 120ms;
    FakeSender sender([&](FakeSender::Connection& c) {
        open_stream(c);
        const auto start = std::chrono::steady_clock::now();
        for (int chunk = 0;; ++chunk) {
            auto due = start + chunk * 20ms;
            if (due >= start + CALM_BEFORE && due < start + CALM_BEFORE + STALL) {
                due = start + CALM_BEFORE + STALL;
            }
            if (!c.pause_until(due)) {
                return;
            }
            c.send_frame(2, chunk_of(0.25f));
        }
    });
    const Ended ended = run_listener({sender.url(), "--output", "null", "--stats", "--seconds", "15"});
    ASSERT_EQ(ended.status, 0) << ended.err;
    const std::vector<long> targets = figures_in(ended.out, "target ");
    ASSERT_GE(targets.size(), 12u) << ended.out;
    const long calm = targets[2];  // about 3 s in, before the stall
    const long peak = *std::max_element(targets.begin(), targets.end());
    EXPECT_LT(calm, 100) << ended.out;
    EXPECT_GE(peak, calm + 100) << "the stall and a margin, at once\n" << ended.out;
    EXPECT_LT(targets.back(), peak - 20) << "down again once calm\n" << ended.out;
    // From a calm link's delay the stall runs the buffer dry: that is counted.
    const std::vector<long> underruns = figures_in(ended.out, "underruns ");
    ASSERT_FALSE(underruns.empty()) << ended.out;
    EXPECT_GE(underruns.back(), 1) << ended.out;
}

// Left running for hours, a listener meets closed outputs, cut links and senders that go.

// `seconds` of interleaved stereo at 48 kHz, give or take a scheduling slip.
void expect_duration(const WavContents& wav, double seconds) {
    EXPECT_EQ(wav.riff_size + 8, wav.file_size);
    EXPECT_EQ(wav.data_size + 58, wav.file_size);
    EXPECT_NEAR(static_cast<double>(wav.samples.size()) / 2 / 48000, seconds, 0.3);
}

// The longest run of silent frames, in seconds.
double longest_silence(const std::vector<float>& samples) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        run = samples[i] == 0.0f && samples[i + 1] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return static_cast<double>(longest) / 48000;
}

// `| head -n 3`: the figures' reader leaves; the recording goes on to its end, and is whole.
TEST(ListenerLongRun, AClosedStandardOutputEndsTheFiguresNotTheRecording) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    TempDir dir("listen");
    const auto wav_path = dir.path() / "evening.wav";
    ChildProcess listener(build_program("velmora-listen"), {stream_url(ready, ready.token), "--output",
                                                            "wav:" + wav_path.string(), "--stats", "--seconds", "4"});
    for (int line = 0; line < 3; ++line) {
        ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    }
    listener.close_stdout();
    ASSERT_EQ(listener.wait_exit(20s), 0) << listener.stderr_text();
    const WavContents wav = read_wav(wav_path);
    expect_duration(wav, 4);
    expect_played_sine(tail(wav.samples, 1.0), 0.12f);
}

// `| tee log` and Ctrl-C: tee goes first, the listener's next figures find no reader, and
// the signal then still ends the run with a whole file.
TEST(ListenerLongRun, CtrlCAfterTheOutputWentStillCompletesTheWav) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    TempDir dir("listen");
    const auto wav_path = dir.path() / "tee.wav";
    ChildProcess listener(build_program("velmora-listen"),
                          {stream_url(ready, ready.token), "--output", "wav:" + wav_path.string(), "--stats"});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    listener.close_stdout();
    std::this_thread::sleep_for(2500ms);  // two lines of figures meet the closed pipe
    listener.send_signal(SIGINT);
    ASSERT_EQ(listener.wait_exit(10s), 0) << listener.stderr_text();
    const WavContents wav = read_wav(wav_path);
    EXPECT_EQ(wav.riff_size + 8, wav.file_size);
    EXPECT_EQ(wav.data_size + 58, wav.file_size);
    EXPECT_GT(wav.samples.size(), 2u * 48000);
}

// A link that drops and comes back: the listener connects again and plays on into the same
// file, whose timeline stays true (the missing time is silence), and --seconds is wall time.
TEST(ListenerLongRun, BackAfterTheLinkDropsIntoTheSameFile) {
    SenderProcess sender({"--no-gui", "--input", "mock", "--port", "0"});
    const auto& ready = sender.wait_ready();
    CuttingRelay link(ready.port);
    TempDir dir("listen");
    const auto wav_path = dir.path() / "handover.wav";
    ChildProcess listener(build_program("velmora-listen"),
                          {"http://127.0.0.1:" + std::to_string(link.port()) + "/?token=" + ready.token, "--output",
                           "wav:" + wav_path.string(), "--seconds", "9", "--delay", LOADED_MACHINE_DELAY_MS});
    const std::string receiving =
        "Receiving pcm_f32le, 48000 Hz, 2 channels from 127.0.0.1:" + std::to_string(link.port());
    ASSERT_EQ(listener.read_stdout_line(10s), receiving) << listener.stderr_text();
    std::this_thread::sleep_for(2s);
    link.cut();
    const std::string broke = listener.read_stderr_until("connecting again in 0.5 s (try 1)\n", 10s);
    EXPECT_TRUE(broke.starts_with("velmora-listen: the stream ended: ")) << broke;
    std::this_thread::sleep_for(1200ms);
    link.let_through();
    ASSERT_EQ(listener.read_stdout_line(10s), receiving) << listener.stderr_text();
    ASSERT_EQ(listener.wait_exit(20s), 0) << listener.stderr_text();

    const WavContents wav = read_wav(wav_path);
    expect_duration(wav, 9);
    EXPECT_GT(longest_silence(wav.samples), 0.8) << "the time the link was down";
    expect_played_sine(tail(wav.samples, 1.0), 0.12f);
}

// Pauses between the tries, as the lines on standard error give them.
std::vector<std::string> pauses_in(const std::string& err) {
    std::vector<std::string> pauses;
    for (std::size_t at = 0; (at = err.find("connecting again in ", at)) != std::string::npos;) {
        at += std::string_view("connecting again in ").size();
        pauses.push_back(err.substr(at, err.find(' ', at) - at));
    }
    return pauses;
}

// A flood of tiny messages, an empty one first: each costs the listener the same, whatever came
// before, and the audio counts by its length (100000 frames are 104 chunks), not by messages.
TEST(ListenerAndAHostileSender, AFloodOfTinyMessagesCountsByItsLength) {
    FakeSender sender([](FakeSender::Connection& c) {
        open_stream(c);
        c.send_frame(2, "");
        std::string flood;
        for (int i = 0; i < 100000; ++i) {
            flood += std::string("\x82\x08", 2) + std::string(8, '\0');
        }
        c.send_raw(flood);
        while (c.pause(20ms)) {
            c.send_frame(2, chunk_of(0.25f));
        }
    });
    const Ended ended = run_listener({sender.url(), "--output", "null", "--stats", "--seconds", "4"});
    ASSERT_EQ(ended.status, 0) << ended.err;
    const std::vector<long> chunks = figures_in(ended.out, "chunks ");
    ASSERT_GE(chunks.size(), 3u) << ended.out;
    // The flood's 100000 frames are 104 chunks of audio, whichever second's line they fall
    // in (a slow build takes more than one to read them), and the rest of the 4 s at most
    // 200; counted by messages they would be 100000.
    EXPECT_GE(chunks.back(), 104 + 50) << "the total: the flood's audio and the chunks after it\n" << ended.out;
    EXPECT_LE(chunks.back(), 104 + 210) << ended.out;
    EXPECT_NEAR(chunks[2], 50, 5) << ended.out;
    EXPECT_LE(figures_in(ended.out, "target ").back(), 500) << ended.out;
}

const std::vector<std::string> MOCK_SENDER{"--no-gui", "--input", "mock", "--port", "0"};

// A sender that is stopped and never comes back: the listener keeps trying, each pause twice
// the one before, until its time is up.
TEST(ListenerLongRun, ASenderThatIsGoneIsTriedAgainWithGrowingPauses) {
    std::optional<SenderProcess> sender(std::in_place, MOCK_SENDER);
    const ReadyLines ready = sender->wait_ready();
    ChildProcess listener(build_program("velmora-listen"),
                          {stream_url(ready, ready.token), "--output", "null", "--seconds", "9"});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    sender.reset();
    ASSERT_EQ(listener.wait_exit(30s), 0) << listener.stderr_text();
    const std::string err = listener.stderr_text();
    const auto pauses = pauses_in(err);
    ASSERT_GE(pauses.size(), 4u) << err;
    EXPECT_EQ(std::vector<std::string>(pauses.begin(), pauses.begin() + 4),
              (std::vector<std::string>{"0.5", "1", "2", "4"}))
        << err;
    EXPECT_NE(err.find("velmora-listen: cannot connect to the sender at 127.0.0.1:" + std::to_string(ready.port) +
                       ": Connection refused (os error 111); connecting again in 1 s (try 2)\n"),
              std::string::npos)
        << err;
}

// Ctrl-C while the listener waits for its next try ends the run then, not after the pause.
TEST(ListenerLongRun, CtrlCWhileWaitingToConnectAgainEndsTheRun) {
    std::optional<SenderProcess> sender(std::in_place, MOCK_SENDER);
    const ReadyLines ready = sender->wait_ready();
    ChildProcess listener(build_program("velmora-listen"), {stream_url(ready, ready.token), "--output", "null"});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    sender.reset();
    listener.read_stderr_until("connecting again in 4 s (try 4)\n", 20s);
    listener.send_signal(SIGINT);
    EXPECT_EQ(listener.wait_exit(2s), 0) << "still waiting out the 4 s pause\n" << listener.stderr_text();
}

// The sender back as a new run on the same port: its new token refuses the old one, which is
// final, as at the start.
TEST(ListenerLongRun, ASenderBackAsANewRunRefusesAndEndsTheRun) {
    std::optional<SenderProcess> sender(std::in_place, MOCK_SENDER);
    const ReadyLines ready = sender->wait_ready();
    ChildProcess listener(build_program("velmora-listen"), {stream_url(ready, ready.token), "--output", "null"});
    ASSERT_TRUE(listener.read_stdout_line(10s).has_value()) << listener.stderr_text();
    sender.reset();
    listener.read_stderr_until("(try 1)\n", 10s);
    sender.emplace(std::vector<std::string>{"--no-gui", "--input", "mock", "--port", std::to_string(ready.port)});
    sender->wait_ready();
    ASSERT_EQ(listener.wait_exit(20s), 1) << listener.stderr_text();
    EXPECT_TRUE(listener.stderr_text().ends_with("\nError: the sender refused the token\n")) << listener.stderr_text();
}

TEST(Listener, HelpIsTheUsageText) {
    ChildProcess listener(build_program("velmora-listen"), {"--help"});
    const std::string text = listener.read_stdout_to_end(10s);
    EXPECT_EQ(listener.wait_exit(10s), 0);
    EXPECT_TRUE(text.starts_with("PC Velmora Listener\n\nUsage:\n")) << text;
    EXPECT_NE(text.find("--output device|wav:PATH|null"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::test
