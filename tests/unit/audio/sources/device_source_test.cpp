/*
 * Tests open_device_source against scripted fakes of the audio host, device and stream. Each fake
 * library call logs what stats showed as audio_source at that moment, so a case can check which
 * label was published before each step. A case can also make a chosen step fail and then check
 * stats, the return value and whether a stream object still exists. FakeHost owns the script copy
 * and the record that both fakes write into. Two further tests use the callbacks the fake device
 * keeps to push data and errors as the library would.
 */
#include "audio/sources/device_source.hpp"

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A scripted device: what the library would report, and where each step should fail.
struct DeviceScript {
    // The defaults describe a working "USB Mic" at 48000 Hz, 2 channels, f32. Setting an optional
    // failure makes that step return the given error.
    bool has_device = true;
    std::optional<std::string> name = "USB Mic";
    std::optional<Error> config_failure;
    InputConfig config{2, 48000, SampleFormat::f32};
    std::optional<Error> build_failure;
    std::optional<Error> play_failure;
};

// Takes a plain function pointer, so only captureless lambdas can be passed to change the
// defaults.
DeviceScript script_with(void (*change)(DeviceScript&)) {
    DeviceScript script;
    change(script);
    return script;
}

struct DeviceRecord {
    // The first entry comes from default_input_device, the rest from device calls in the order
    // they ran.
    std::vector<std::string> sources_seen;  // audio_source when each library step ran
    std::optional<InputConfig> built_with;
    // Kept only when the build succeeds. Tests call it afterwards to act as the library's data and
    // error callbacks.
    InputCallbacks callbacks;
    // True from FakeStream construction to destruction. This lets a test see whether a failed open
    // still holds a stream.
    bool stream_alive = false;
};

class FakeStream final : public InputStream {
public:
    FakeStream(const DeviceScript& script, DeviceRecord& record) : script_(script), record_(record) {
        record_.stream_alive = true;
    }
    ~FakeStream() override { record_.stream_alive = false; }
    Result<void> play() override {
        if (script_.play_failure) {
            return *script_.play_failure;
        }
        return {};
    }

private:
    // Both references point into the FakeHost that built the device. Each test declares host
    // before stream so the host outlives the stream.
    const DeviceScript& script_;
    DeviceRecord& record_;
};

class FakeDevice final : public InputDevice {
public:
    FakeDevice(const DeviceScript& script, DeviceRecord& record, AudioStats& stats)
        : script_(script), record_(record), stats_(stats) {}
    std::optional<std::string> name() override {
        seen();
        return script_.name;
    }
    Result<InputConfig> default_input_config() override {
        seen();
        if (script_.config_failure) {
            return *script_.config_failure;
        }
        return script_.config;
    }
    Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                            InputCallbacks callbacks) override {
        seen();
        // Recorded even when the build then fails, because the failure check comes after.
        record_.built_with = config;
        if (script_.build_failure) {
            return *script_.build_failure;
        }
        record_.callbacks = std::move(callbacks);
        // The explicit conversion makes the Result hold a pointer to the base InputStream.
        return std::unique_ptr<InputStream>(std::make_unique<FakeStream>(script_, record_));
    }

private:
    void seen() { record_.sources_seen.push_back(stats_.snapshot().audio_source); }
    const DeviceScript& script_;
    DeviceRecord& record_;
    AudioStats& stats_;
};

// default_input_device logs the current audio_source before anything else. It returns null when
// the script has no device, so a missing device shows exactly one entry in sources_seen.
class FakeHost final : public AudioHost {
public:
    FakeHost(DeviceScript script, AudioStats& stats) : script_(std::move(script)), stats_(stats) {}
    std::unique_ptr<InputDevice> default_input_device() override {
        record.sources_seen.push_back(stats_.snapshot().audio_source);
        if (!script_.has_device) {
            return nullptr;
        }
        return std::make_unique<FakeDevice>(script_, record, stats_);
    }
    // Public so the tests can read the log and invoke the stored callbacks.
    DeviceRecord record;

private:
    DeviceScript script_;
    AudioStats& stats_;
};

struct OpeningCase {
    const char* name;
    DeviceScript script;
    bool opens;
    std::string audio_source;
    bool running;
    std::optional<std::string> last_audio_error;
    std::vector<std::string> sources_seen;
};

void PrintTo(const OpeningCase& c, std::ostream* out) { *out << c.name; }

class DeviceOpeningTest : public testing::TestWithParam<OpeningCase> {};

TEST_P(DeviceOpeningTest, ShowsEachStepAndEndsInTheRightState) {
    const auto& c = GetParam();
    auto stats = std::make_shared<AudioStats>();
    // A stale error is planted so cases expecting nullopt prove a successful open clears it, and
    // other cases prove it is replaced.
    stats->set_error("left over from before");
    FakeHost host(c.script, *stats);
    auto [sender, receiver] = make_chunk_queue();

    const auto stream = open_device_source(host, std::move(sender), stats);

    EXPECT_EQ(stream.ok(), c.opens);
    const auto snapshot = stats->snapshot();
    EXPECT_EQ(snapshot.audio_source, c.audio_source);
    EXPECT_EQ(snapshot.audio_source_running, c.running);
    EXPECT_EQ(snapshot.last_audio_error, c.last_audio_error);
    EXPECT_EQ(host.record.sources_seen, c.sources_seen);
    // Every case that fails to open must have destroyed its FakeStream, including start_fails
    // where play ran on a built stream.
    EXPECT_EQ(host.record.stream_alive, c.opens) << "a failed stream must be released";
}

const std::string RESOLVING = "device: resolving default input device";

// In the passing case the host call and name() both see the resolving label, default_input_config
// sees "opening USB Mic", and the build already sees the final label with the configuration.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceOpeningTest,
    testing::Values(
        OpeningCase{"streams_at_48000",
                    {},
                    true,
                    "device: USB Mic (48000Hz 2ch F32)",
                    true,
                    std::nullopt,
                    {RESOLVING, RESOLVING, "device: opening USB Mic", "device: USB Mic (48000Hz 2ch F32)"}},
        OpeningCase{"warns_at_44100",
                    script_with([](DeviceScript& s) {
                        // A 44100 Hz device still opens and runs, but a warning is left as the
                        // last error.
                        s.config = {2, 44100, SampleFormat::f32};
                    }),
                    true,
                    "device: USB Mic (44100Hz 2ch F32)",
                    true,
                    "input device is 44100Hz; best result needs 48000Hz",
                    {RESOLVING, RESOLVING, "device: opening USB Mic", "device: USB Mic (44100Hz 2ch F32)"}},
        OpeningCase{"nameless_device",
                    script_with([](DeviceScript& s) {
                        // Without a name the label falls back to "default input".
                        s.name.reset();
                        s.config = {1, 48000, SampleFormat::i16};
                    }),
                    true,
                    "device: default input (48000Hz 1ch I16)",
                    true,
                    std::nullopt,
                    {RESOLVING, RESOLVING, "device: opening default input", "device: default input (48000Hz 1ch I16)"}},
        OpeningCase{"no_device",
                    script_with([](DeviceScript& s) { s.has_device = false; }),
                    false,
                    RESOLVING,
                    false,
                    "no default input device available",
                    {RESOLVING}},
        OpeningCase{"config_unreadable",
                    script_with([](DeviceScript& s) { s.config_failure = Error("the device could not be probed"); }),
                    false,
                    "device: opening USB Mic",
                    false,
                    "failed to read default input config",
                    {RESOLVING, RESOLVING, "device: opening USB Mic"}},
        OpeningCase{"unsupported_format",
                    script_with([](DeviceScript& s) {
                        // I32 is refused before any stream is built, so only three steps are
                        // logged. The label with the configuration is still published.
                        s.config = {2, 48000, SampleFormat::i32};
                    }),
                    false,
                    "device: USB Mic (48000Hz 2ch I32)",
                    false,
                    "unsupported input sample format: I32",
                    {RESOLVING, RESOLVING, "device: opening USB Mic"}},
        OpeningCase{"build_fails_with_the_librarys_text",
                    script_with([](DeviceScript& s) {
                        // Build errors pass through with the library's own text. Config and start
                        // failures use fixed messages instead of the error they were given.
                        s.build_failure =
                            Error("RtApiPulse::probeDeviceOpen: error connecting input to PulseAudio server.");
                    }),
                    false,
                    "device: USB Mic (48000Hz 2ch F32)",
                    false,
                    "RtApiPulse::probeDeviceOpen: error connecting input to PulseAudio server.",
                    {RESOLVING, RESOLVING, "device: opening USB Mic", "device: USB Mic (48000Hz 2ch F32)"}},
        OpeningCase{"start_fails",
                    script_with([](DeviceScript& s) { s.play_failure = Error("the stream did not start"); }),
                    false,
                    "device: USB Mic (48000Hz 2ch F32)",
                    false,
                    "failed to start input stream",
                    {RESOLVING, RESOLVING, "device: opening USB Mic", "device: USB Mic (48000Hz 2ch F32)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceSource, CountsEveryChunkEvenWhenTheQueueIsFull) {
    auto stats = std::make_shared<AudioStats>();
    FakeHost host(DeviceScript{}, *stats);
    // A queue of capacity one. One callback below carries three chunks, so at least two cannot be
    // queued.
    auto [sender, receiver] = make_chunk_queue(1);
    const auto stream = open_device_source(host, std::move(sender), stats);
    ASSERT_TRUE(stream.ok());

    // 2 channels × 960 frames × 3 = three whole chunks of 7680 bytes each.
    std::vector<float> samples(2 * 960 * 3, 0.25f);
    std::vector<std::byte> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    host.record.callbacks.on_data(bytes);

    const auto snapshot = stats->snapshot();
    // All three chunks are counted and measured even though the queue could not take them all.
    EXPECT_EQ(snapshot.audio_frames, 3u);
    EXPECT_EQ(snapshot.audio_bytes, 3u * 7680u);
    EXPECT_FLOAT_EQ(snapshot.audio_peak_level, 0.25f);
}

TEST(DeviceSource, StreamErrorsReplaceTheLastErrorButKeepRunning) {
    auto stats = std::make_shared<AudioStats>();
    FakeHost host(script_with([](DeviceScript& s) { s.config = {2, 44100, SampleFormat::f32}; }), *stats);
    auto [sender, receiver] = make_chunk_queue();
    const auto stream = open_device_source(host, std::move(sender), stats);
    ASSERT_TRUE(stream.ok());

    // A stream error arriving after a 44100 Hz open replaces that warning, gets the "input stream
    // error: " prefix, and leaves the source running.
    host.record.callbacks.on_error("RtApiPulse::callbackEvent: audio read error, Connection terminated.");

    const auto snapshot = stats->snapshot();
    EXPECT_TRUE(snapshot.audio_source_running);
    EXPECT_EQ(snapshot.last_audio_error,
              "input stream error: RtApiPulse::callbackEvent: audio read error, Connection terminated.");
}

}  // namespace
}  // namespace velmora
