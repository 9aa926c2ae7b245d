// A continuous sine played into the test sink reaches a WebSocket client whole: no jump in the
// waveform and no chunk without the tone, through the capture helper (the default mode) and
// through the input device source, on whichever audio server the run uses. A jump here is
// audible as a click on the phone; on PipeWire it is what a too small capture fragment causes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/capture_pulse_tools.hpp"
#include "e2e/support/net_client.hpp"
#include "e2e/support/sender_process.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t JUDGED_CHUNKS = 1000;  // 20 s
constexpr float AMPLITUDE = 0.5f;

struct ContinuityCase {
    const char* name;
    std::vector<std::string> sender_args;
};

void PrintTo(const ContinuityCase& c, std::ostream* out) { *out << c.name; }

class StreamContinuity : public testing::TestWithParam<ContinuityCase> {};

std::optional<std::vector<float>> next_chunk(WsClient& client) {
    const auto frame = client.read_frame(10s);
    if (!frame || frame->opcode != 2 || frame->payload.size() != 7680) {
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const std::byte*>(frame->payload.data());
    return as_floats(std::vector<std::byte>(data, data + frame->payload.size()));
}

float peak_of(const std::vector<float>& samples) {
    float peak = 0;
    for (const float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

TEST_P(StreamContinuity, ASinePlayedForTwentySecondsArrivesWithoutAJumpOrASilentChunk) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    TestSinkLock sink;
    // Longer than the judged part plus the start: the player never ends inside it. pacat's
    // default buffer (seconds) keeps the player's own underruns out of the result.
    SinePlayer player(440, AMPLITUDE, 30);
    ASSERT_TRUE(player.started());

    std::vector<std::string> args{"--no-gui", "--port", "0"};
    args.insert(args.end(), GetParam().sender_args.begin(), GetParam().sender_args.end());
    SenderProcess sender(args);
    const auto& ready = sender.wait_ready();
    WsClient client(ready.port, "/ws?token=" + ready.token);
    ASSERT_TRUE(client.open());
    ASSERT_EQ(client.read_frame()->opcode, 1);

    // Whatever the sink held before comes first; the chunk with the tone's onset is skipped too.
    std::size_t skipped = 0;
    for (auto chunk = next_chunk(client); !chunk || peak_of(*chunk) < 0.4f; chunk = next_chunk(client)) {
        ASSERT_TRUE(chunk) << "the stream ended before the tone arrived";
        ASSERT_LT(++skipped, 500u) << "the tone never arrived";
    }
    ASSERT_TRUE(next_chunk(client));

    SineContinuity sine(440, 48000);
    std::vector<std::size_t> silent_chunks;
    for (std::size_t index = 0; index < JUDGED_CHUNKS; ++index) {
        const auto chunk = next_chunk(client);
        ASSERT_TRUE(chunk) << "the stream ended after " << index << " chunks";
        if (peak_of(*chunk) < 0.4f) {
            silent_chunks.push_back(index);
        }
        sine.feed(*chunk);
    }

    EXPECT_EQ(sine.jumps(), 0u) << "the first at frame " << sine.first_jump_frame().value_or(0) << " of "
                                << JUDGED_CHUNKS * 960;
    EXPECT_EQ(silent_chunks, std::vector<std::size_t>{});
}

INSTANTIATE_TEST_SUITE_P(Source, StreamContinuity,
                         testing::Values(ContinuityCase{"CaptureHelper", {}},
                                         ContinuityCase{"InputDevice", {"--input", "device"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
