#include <cmath>
#include <cstdlib>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "audio/sources/device_source.hpp"
#include "support/linux/audio_server.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::as_floats;

// Receives chunks until `done` says so or the time is up.
template <class Done>
void receive_chunks(ChunkReceiver& receiver, Done done, std::chrono::seconds limit) {
    boost::asio::io_context io;
    bool finished = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            while (true) {
                auto chunk = co_await receiver.receive();
                if (!chunk || done(**chunk)) {
                    break;
                }
            }
            finished = true;
        },
        boost::asio::detached);
    io.run_for(limit);
    EXPECT_TRUE(finished) << "no end within " << limit.count() << " s";
}

float peak_of(const std::vector<float>& samples) {
    float peak = 0;
    for (const float s : samples) {
        peak = std::max(peak, std::fabs(s));
    }
    return peak;
}

// RtAudio's PulseAudio backend keeps the device list of its first successful look-up for the
// rest of the process, so this test comes first (ctest runs every test in a process of its own).
TEST(DeviceSourceOnPulseAudio, WithoutAServerThereIsNoDefaultInputDevice) {
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    const auto dead = std::filesystem::temp_directory_path() / "velmora-no-server" / "native";
    setenv("PULSE_SERVER", ("unix:" + dead.string()).c_str(), 1);
    auto stats = std::make_shared<AudioStats>();
    auto [sender, receiver] = make_chunk_queue();
    const auto host = default_audio_host();

    const auto stream = open_device_source(*host, std::move(sender), stats);
    if (previous) {
        setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }

    EXPECT_FALSE(stream.ok());
    const auto snapshot = stats->snapshot();
    EXPECT_EQ(snapshot.audio_source, "device: resolving default input device");
    EXPECT_FALSE(snapshot.audio_source_running);
    EXPECT_EQ(snapshot.last_audio_error, "no default input device available");
}

TEST(DeviceSourceOnPulseAudio, StreamsTheDefaultSourceInItsOwnConfiguration) {
    if (!test::pulse_server_reachable()) {
        GTEST_SKIP() << test::NO_PULSE_SERVER_MESSAGE;
    }
    test::SinePlayer sine(440, 0.5f);
    ASSERT_TRUE(sine.started());
    auto stats = std::make_shared<AudioStats>();
    auto [sender, receiver] = make_chunk_queue();
    const auto host = default_audio_host();

    const auto stream = open_device_source(*host, std::move(sender), stats);

    ASSERT_TRUE(stream.ok()) << stream.error().one_line();
    auto snapshot = stats->snapshot();
    // The test server's default source is its null sink's monitor, at 48000 Hz. RtAudio names
    // it by the source's description on PulseAudio and by the sink's on PipeWire.
    const std::string name =
        test::test_audio_server() == test::AudioServer::pipewire ? "Null Output" : "Monitor of Null Output";
    EXPECT_EQ(snapshot.audio_source, "device: " + name + " (48000Hz 2ch F32)");
    EXPECT_TRUE(snapshot.audio_source_running);
    EXPECT_EQ(snapshot.last_audio_error, std::nullopt);

    // The monitor first hands over what the sink played before; the tone follows.
    std::vector<float> second;
    receive_chunks(
        receiver,
        [&](const PcmBytes& chunk) {
            const auto samples = as_floats(chunk);
            if (second.empty() && peak_of(samples) < 0.4f) {
                return false;
            }
            second.insert(second.end(), samples.begin(), samples.end());
            return second.size() >= 48000 * 2;
        },
        20s);
    for (const std::size_t channel : {0u, 1u}) {
        const auto tone = test::measure_tone(second, channel, 48000);
        EXPECT_NEAR(tone.peak, 0.5f, 0.02f) << "channel " << channel;
        EXPECT_NEAR(tone.frequency, 440.0, 5.0) << "channel " << channel;
    }
    snapshot = stats->snapshot();
    EXPECT_GE(snapshot.audio_frames, 50u);
    EXPECT_EQ(snapshot.audio_bytes, snapshot.audio_frames * CHUNK_BYTES);
}

}  // namespace
}  // namespace velmora
