/*
 * Checks run_capture, which opens and starts a CaptureBackend and then loops. Each pass reads one
 * packet into a ByteQueue, writes whole BLOCK_BYTES blocks to an OutputSink and waits for the next
 * packet. The loop ends when a read, a write or a wait other than a timeout fails, and the error
 * with its causes goes to the diagnostics stream. ScriptedBackend replays wake-ups and logs each
 * call, and RecordingSink keeps what was written, so the tests compare bytes, call order and
 * diagnostics text.
 */
#include "capture/capture_loop.hpp"

#include <cerrno>
#include <deque>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::capture {
namespace {

// Byte i is computed from position offset + i, so pattern(a) followed by pattern(b, a) equals
// pattern(a + b). This lets consecutive packets form one continuous stream.
std::vector<std::byte> pattern(std::size_t count, std::size_t offset = 0) {
    std::vector<std::byte> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::byte>(((offset + i) * 31 + (offset + i) / 251) % 256);
    }
    return bytes;
}

// An audio engine driven by a script of wake-ups: each wake-up makes some packets ready;
// one read takes one ready packet; one wait moves to the next wake-up. When the script runs
// out, the next read fails as a vanished device would.
class ScriptedBackend final : public CaptureBackend {
public:
    using Packets = std::vector<std::vector<std::byte>>;

    std::optional<Error> open_failure;
    std::optional<Error> start_failure;
    // Returned by open() as the backend's buffer size in frames.
    std::size_t buffer_frames = 480;
    std::deque<Packets> wake_ups;
    std::deque<std::optional<Error>> wait_results;  // consumed per wait; empty = success
    std::vector<std::string> log;
    // The queue capacity seen at each read, used to prove the queue never grows.
    std::vector<std::size_t> queue_capacities;
    std::set<std::size_t> silent_packets;  // packet numbers (from 0) flagged as silent

    std::string_view program_name() const override { return "fake-capture"; }

    Result<std::size_t> open() override {
        log.push_back("open");
        if (open_failure) {
            return *open_failure;
        }
        return buffer_frames;
    }

    Result<void> start() override {
        log.push_back("start");
        if (start_failure) {
            return *start_failure;
        }
        return {};
    }

    // Fails only when nothing is ready, the script is used up and the first wake-up has already
    // been taken. A wake-up with no packets gives "read nothing" instead.
    Result<void> read_packet(ByteQueue& queue) override {
        queue_capacities.push_back(queue.capacity());
        if (ready_.empty() && wake_ups.empty() && !first_wake_up_pending()) {
            log.push_back("read failed");
            return Error("failed to read loopback samples", {"device vanished"});
        }
        take_first_wake_up();
        if (ready_.empty()) {
            log.push_back("read nothing");
            return {};
        }
        log.push_back("read " + std::to_string(ready_.front().size()));
        // packets_read_ counts every packet read, so silent_packets refers to positions in the
        // whole stream.
        queue_packet(queue, {ready_.front(), silent_packets.contains(packets_read_++)});
        ready_.pop_front();
        return {};
    }

    // Makes the next wake-up's packets ready even when the scripted result for this wait is an
    // error.
    Result<void> wait_for_packet() override {
        log.push_back("wait");
        take_first_wake_up();
        if (!wake_ups.empty()) {
            for (auto& packet : wake_ups.front()) {
                ready_.push_back(std::move(packet));
            }
            wake_ups.pop_front();
        }
        if (!wait_results.empty()) {
            auto result = std::move(wait_results.front());
            wait_results.pop_front();
            if (result) {
                return *result;
            }
        }
        return {};
    }

private:
    // The first pass reads before any wait: the first wake-up is ready at start.
    bool first_wake_up_pending() const { return !started_; }
    // Runs only once, on the first read or wait, whichever comes first.
    void take_first_wake_up() {
        if (started_) {
            return;
        }
        started_ = true;
        if (!wake_ups.empty()) {
            for (auto& packet : wake_ups.front()) {
                ready_.push_back(std::move(packet));
            }
            wake_ups.pop_front();
        }
    }

    bool started_ = false;
    std::size_t packets_read_ = 0;
    std::deque<std::vector<std::byte>> ready_;
};

class RecordingSink final : public OutputSink {
public:
    std::vector<std::byte> bytes;
    std::vector<std::size_t> write_sizes;
    std::optional<int> fail_with_errno;
    // Pointing this at the backend's log places writes in order among the backend calls.
    std::vector<std::string>* log = nullptr;

    Result<void> write_all(std::span<const std::byte> block) override {
        if (log) {
            log->push_back("write " + std::to_string(block.size()));
        }
        // A failing write is logged but its bytes are not recorded.
        if (fail_with_errno) {
            return Error(os_error_text(*fail_with_errno));
        }
        write_sizes.push_back(block.size());
        bytes.insert(bytes.end(), block.begin(), block.end());
        return {};
    }
};

struct StreamCase {
    const char* name;
    std::vector<std::size_t> packet_sizes;  // one packet per wake-up
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class CaptureStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(CaptureStreamTest, WritesTheCapturedBytesUnchangedInWholeBlocks) {
    ScriptedBackend backend;
    std::size_t total = 0;
    for (const std::size_t size : GetParam().packet_sizes) {
        backend.wake_ups.push_back({pattern(size, total)});
        total += size;
    }
    RecordingSink sink;
    std::ostringstream diagnostics;

    EXPECT_EQ(run_capture(backend, sink, diagnostics), 1);

    // Only whole blocks reach the sink. A single 7680-byte write elsewhere shows one block is 7680
    // bytes. For odd_sizes, 30424 bytes are captured: three blocks, 23040 bytes, are written and
    // 7384 are never written.
    const std::size_t whole = total / BLOCK_BYTES * BLOCK_BYTES;
    EXPECT_EQ(sink.bytes, pattern(whole));
    for (const std::size_t size : sink.write_sizes) {
        EXPECT_EQ(size, BLOCK_BYTES);
    }
    // The started line comes first. The run ends with a read error because the script ran out.
    EXPECT_EQ(diagnostics.str(),
              "fake-capture started\n"
              "Error: failed to read loopback samples\n\nCaused by:\n    device vanished\n");
}

// For "nothing" there are no wake-ups, so the first read already fails.
INSTANTIATE_TEST_SUITE_P(PacketSizes, CaptureStreamTest,
                         testing::Values(StreamCase{"packets_of_480_frames", std::vector<std::size_t>(9, 3840)},
                                         StreamCase{"odd_sizes", {1, 7679, 3, 13000, 8, 7680, 2049, 4}},
                                         StreamCase{"several_blocks_in_one_packet", {3 * 7680 + 5, 7675}},
                                         StreamCase{"short_of_a_block", {7000, 679}}, StreamCase{"nothing", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine flags a packet silent without promising that its buffer holds silence: whatever
// the buffer holds must not reach the listener.
TEST(CaptureLoop, APacketFlaggedSilentBecomesZerosOfItsLength) {
    ScriptedBackend backend;
    backend.wake_ups = {{pattern(5000)}, {pattern(6000, 5000)}, {pattern(4360, 11000)}};
    // Packet 1 is the 6000-byte packet in the middle.
    backend.silent_packets = {1};
    RecordingSink sink;
    std::ostringstream diagnostics;

    EXPECT_EQ(run_capture(backend, sink, diagnostics), 1);

    // 5000 kept bytes, then 6000 zeros, then 4360 kept bytes: 15360 bytes, two whole blocks, so
    // all of it is written.
    std::vector<std::byte> expected = pattern(5000);
    expected.resize(11000, std::byte{0});
    const auto last = pattern(4360, 11000);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(sink.bytes, expected);
}

TEST(CaptureLoop, ReadsOnePacketPerPassEvenWhenTwoAreReady) {
    ScriptedBackend backend;
    backend.wake_ups.push_back({pattern(7680), pattern(7680, 7680)});
    RecordingSink sink;
    sink.log = &backend.log;
    std::ostringstream diagnostics;

    (void)run_capture(backend, sink, diagnostics);

    // Both packets are ready at once, yet a wait comes between the two reads. The second wait has
    // no script left and succeeds, and then the read fails.
    const std::vector<std::string> expected{"open",      "start",      "read 7680", "write 7680", "wait",
                                            "read 7680", "write 7680", "wait",      "read failed"};
    EXPECT_EQ(backend.log, expected);
    EXPECT_EQ(sink.bytes, pattern(2 * 7680));
}

TEST(CaptureLoop, KeepsCapturingThroughEmptyReadsAndWaitTimeouts) {
    ScriptedBackend backend;
    // The empty wake-ups give reads of nothing, and the timeouts in wait_results do not stop the
    // loop. A nullopt in wait_results is a successful wait.
    backend.wake_ups = {{}, {}, {pattern(5000)}, {}, {pattern(2680, 5000)}};
    backend.wait_results = {Error("Handle wait timed out"), Error("Handle wait timed out"), std::nullopt,
                            Error("wait timed out")};
    RecordingSink sink;
    std::ostringstream diagnostics;

    (void)run_capture(backend, sink, diagnostics);

    EXPECT_EQ(sink.bytes, pattern(7680));
    EXPECT_EQ(backend.log.back(), "read failed");
}

TEST(CaptureLoop, AWaitFailureOtherThanATimeoutEndsTheCapture) {
    ScriptedBackend backend;
    backend.wake_ups = {{pattern(100)}, {pattern(100)}};
    backend.wait_results = {Error("failed waiting for WASAPI capture event", {"The handle is invalid. (0x80070006)"})};
    RecordingSink sink;
    std::ostringstream diagnostics;

    EXPECT_EQ(run_capture(backend, sink, diagnostics), 1);

    EXPECT_EQ(diagnostics.str(),
              "fake-capture started\n"
              "Error: failed waiting for WASAPI capture event\n\nCaused by:\n"
              "    The handle is invalid. (0x80070006)\n");
    // The capture ends right after the failed wait, with no further read.
    EXPECT_EQ(backend.log.back(), "wait");
}

TEST(CaptureLoop, ReservesTheQueueOnceForTheBackendsBufferSize) {
    ScriptedBackend backend;
    backend.buffer_frames = 1056;
    for (int i = 0; i < 40; ++i) {
        backend.wake_ups.push_back({pattern(1056 * 8)});
    }
    RecordingSink sink;
    std::ostringstream diagnostics;

    (void)run_capture(backend, sink, diagnostics);

    ASSERT_FALSE(backend.queue_capacities.empty());
    // At least 16 times the 1056 buffer frames reported by open, plus 15360, which is 32256. Every
    // read must then see this same capacity.
    const std::size_t reserve = 16 * 1056 + 15360;
    EXPECT_GE(backend.queue_capacities.front(), reserve);
    for (const std::size_t capacity : backend.queue_capacities) {
        EXPECT_EQ(capacity, backend.queue_capacities.front()) << "the queue grew";
    }
}

TEST(CaptureLoop, AFailedWriteEndsTheCaptureWithTheSystemError) {
    ScriptedBackend backend;
    backend.wake_ups = {{pattern(7680)}, {pattern(7680)}};
    RecordingSink sink;
    sink.fail_with_errno = EPIPE;
    sink.log = &backend.log;
    std::ostringstream diagnostics;

    EXPECT_EQ(run_capture(backend, sink, diagnostics), 1);

    // EPIPE becomes "Broken pipe (os error 32)" under the write failure, after the started line.
    EXPECT_EQ(diagnostics.str(),
              "fake-capture started\n"
              "Error: failed to write PCM frame\n\nCaused by:\n    Broken pipe (os error 32)\n");
    // The failed write is the last logged call, so nothing is read after it.
    EXPECT_EQ(backend.log.back(), "write 7680");
}

struct StartFailureCase {
    const char* name;
    // true makes open fail, false makes start fail.
    bool at_open;
    Error error;
    const char* report;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class CaptureStartFailureTest : public testing::TestWithParam<StartFailureCase> {};

// A failure before capturing begins prints no started line and writes nothing.
TEST_P(CaptureStartFailureTest, ReportsTheStepWithoutAStartLine) {
    ScriptedBackend backend;
    (GetParam().at_open ? backend.open_failure : backend.start_failure) = GetParam().error;
    backend.wake_ups = {{pattern(7680)}};
    RecordingSink sink;
    std::ostringstream diagnostics;

    EXPECT_EQ(run_capture(backend, sink, diagnostics), 1);

    EXPECT_EQ(diagnostics.str(), GetParam().report);
    EXPECT_TRUE(sink.bytes.empty());
}

// A single cause is indented four spaces. Several causes are numbered from 0. Continuation lines
// of a multi-line cause line up under the text after the number.
INSTANTIATE_TEST_SUITE_P(
    Steps, CaptureStartFailureTest,
    testing::Values(
        StartFailureCase{"no_cause", true, Error("failed to initialize COM"), "Error: failed to initialize COM\n"},
        StartFailureCase{"one_cause", true,
                         Error("failed to connect to audio server", {"Connection refused (pulse error 6)"}),
                         "Error: failed to connect to audio server\n\nCaused by:\n"
                         "    Connection refused (pulse error 6)\n"},
        StartFailureCase{
            "two_causes", false,
            Error("failed to start WASAPI stream",
                  {"Windows returned an error: Element not found. (0x80070490)", "Element not found. (0x80070490)"}),
            "Error: failed to start WASAPI stream\n\nCaused by:\n"
            "    0: Windows returned an error: Element not found. (0x80070490)\n"
            "    1: Element not found. (0x80070490)\n"},
        StartFailureCase{"multi_line_causes", true,
                         Error("failed to open default render endpoint", {"first\nsecond", "third\nfourth"}),
                         "Error: failed to open default render endpoint\n\nCaused by:\n"
                         "    0: first\n       second\n    1: third\n       fourth\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::capture
