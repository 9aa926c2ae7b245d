// The input device source end to end: a sine played into the test sink, whose monitor is the
// default recording device, reaches a WebSocket client at its pitch. The Linux sender reads
// the device through the audio server's client library; the Windows sender under Wine reads
// the default capture endpoint through Core Audio, which Wine's driver takes from the same server.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "e2e/support/sine_and_sender.hpp"
#include "support/linux/audio_server.hpp"
#include "support/net_client.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr double FREQUENCY = 440;
constexpr float AMPLITUDE = 0.5f;
constexpr std::size_t MEASURED_CHUNKS = 50;  // one second

TEST(InputDevice, ASinePlayedIntoTheDefaultSinkArrivesAtItsPitch) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    const SineAndSender chain({"--no-gui", "--port", "0", "--input", "device"}, FREQUENCY, AMPLITUDE, 30);
    const ReadyLines& ready = chain.ready;
    WsClient client(ready.port, "/ws?token=" + ready.token);
    ASSERT_TRUE(client.open()) << chain.sender.stderr_text();
    const auto format = client.read_frame();
    ASSERT_TRUE(format && format->opcode == 1);

    // The device may deliver silence (or the sink's earlier contents) before the tone.
    std::vector<float> tone;
    for (std::size_t chunk = 0; chunk < 1000 && tone.size() < MEASURED_CHUNKS * 1920; ++chunk) {
        const auto frame = client.read_frame(10s);
        ASSERT_TRUE(frame && frame->opcode == 2 && frame->payload.size() == 7680u) << chain.sender.stderr_text();
        const auto* data = reinterpret_cast<const std::byte*>(frame->payload.data());
        const auto samples = as_floats(std::vector<std::byte>(data, data + frame->payload.size()));
        if (measure_tone(samples, 0, 48000).peak > 0.8f * AMPLITUDE) {
            tone.insert(tone.end(), samples.begin(), samples.end());
        } else {
            tone.clear();  // only an unbroken second of the tone is measured
        }
    }
    ASSERT_EQ(tone.size(), MEASURED_CHUNKS * 1920) << "the tone never arrived for a whole second";
    for (const std::size_t channel : {0u, 1u}) {
        const auto measure = measure_tone(tone, channel, 48000);
        EXPECT_NEAR(measure.frequency, FREQUENCY, FREQUENCY * 0.02) << "channel " << channel;
        EXPECT_NEAR(measure.peak, AMPLITUDE, AMPLITUDE * 0.1) << "channel " << channel;
    }
}

}  // namespace
}  // namespace velmora::test
