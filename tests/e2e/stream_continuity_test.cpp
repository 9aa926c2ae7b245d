// A continuous sine played into the test sink reaches WebSocket clients whole: no jump in the
// waveform and no chunk without the tone, through the capture helper (the default mode) and
// through the input device source, on whichever audio server the run uses. A jump here is
// audible as a click on the phone; on PipeWire it is what a too small capture fragment causes.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/sender_process.hpp"
#include "support/linux/audio_server.hpp"
#include "support/net_client.hpp"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t JUDGED_CHUNKS = 1000;  // 20 s
constexpr float AMPLITUDE = 0.5f;

float peak_of(const std::vector<float>& samples) {
    float peak = 0;
    for (const float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

bool holds_the_tone(const std::vector<float>& chunk) { return peak_of(chunk) > 0.8f * AMPLITUDE; }

// A sender on one capture path with a WebSocket client that follows the sine it streams.
class ListeningSender {
public:
    ListeningSender(std::string path, const std::vector<std::string>& input_args)
        : path_(std::move(path)), sender_(sender_args(input_args)), client_(connect(sender_)) {}

    const std::string& path() const { return path_; }
    // Whether the stream opened with its format message.
    bool open() {
        if (!client_.open()) {
            return false;
        }
        const auto format = client_.read_frame();
        return format && format->opcode == 1;
    }

    std::optional<std::vector<float>> next_chunk() {
        const auto frame = client_.read_frame(10s);
        if (!frame || frame->opcode != 2 || frame->payload.size() != 7680) {
            return std::nullopt;
        }
        const auto* data = reinterpret_cast<const std::byte*>(frame->payload.data());
        return as_floats(std::vector<std::byte>(data, data + frame->payload.size()));
    }

    // Passes over whatever the sink held before and the chunk with the tone's onset.
    bool skip_to_the_tone() {
        for (std::size_t skipped = 0; skipped < 500; ++skipped) {
            const auto chunk = next_chunk();
            if (!chunk) {
                return false;
            }
            if (holds_the_tone(*chunk)) {
                return next_chunk().has_value();
            }
        }
        return false;
    }

    bool judge_next_chunk(std::size_t index) {
        const auto chunk = next_chunk();
        if (!chunk) {
            return false;
        }
        if (!holds_the_tone(*chunk)) {
            silent_chunks_.push_back(index);
        }
        sine_.feed(*chunk);
        return true;
    }

    const SineContinuity& sine() const { return sine_; }
    const std::vector<std::size_t>& silent_chunks() const { return silent_chunks_; }

private:
    static WsClient connect(SenderProcess& sender) {
        const auto& ready = sender.wait_ready();
        return WsClient(ready.port, "/ws?token=" + ready.token);
    }

    static std::vector<std::string> sender_args(const std::vector<std::string>& input_args) {
        std::vector<std::string> args{"--no-gui", "--port", "0"};
        args.insert(args.end(), input_args.begin(), input_args.end());
        return args;
    }

    std::string path_;
    SenderProcess sender_;
    WsClient client_;
    SineContinuity sine_{440, 48000};
    std::vector<std::size_t> silent_chunks_;
};

// Both paths listen to the same sine at the same time, so the test holds the sink only once.
TEST(StreamContinuity, ASinePlayedForTwentySecondsArrivesWithoutAJumpOrASilentChunkOnBothPaths) {
    if (!pulse_server_reachable()) {
        GTEST_SKIP() << NO_PULSE_SERVER_MESSAGE;
    }
    // Longer than the judged part plus the start: the player never ends inside it. pacat's
    // default buffer (seconds) keeps the player's own underruns out of the result.
    SinePlayer player(440, AMPLITUDE, 30);
    ASSERT_TRUE(player.started());
    std::array<ListeningSender, 2> senders{ListeningSender("capture helper", {}),
                                           ListeningSender("input device", {"--input", "device"})};
    for (auto& sender : senders) {
        ASSERT_TRUE(sender.open()) << sender.path();
        ASSERT_TRUE(sender.skip_to_the_tone()) << sender.path() << ": the tone never arrived";
    }

    // In step: each client takes its chunks as they come, so neither falls behind the hub.
    for (std::size_t index = 0; index < JUDGED_CHUNKS; ++index) {
        for (auto& sender : senders) {
            ASSERT_TRUE(sender.judge_next_chunk(index))
                << sender.path() << ": the stream ended after " << index << " chunks";
        }
    }

    for (const auto& sender : senders) {
        EXPECT_EQ(sender.sine().jumps(), 0u)
            << sender.path() << ": the first at frame " << sender.sine().first_jump_frame().value_or(0) << " of "
            << JUDGED_CHUNKS * 960;
        EXPECT_EQ(sender.silent_chunks(), std::vector<std::size_t>{}) << sender.path();
    }
}

}  // namespace
}  // namespace velmora::test
