// The 440 Hz generator and the test-tone task on a clock the test moves by hand.
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "audio/test_tone.hpp"
#include "audio/tone_generator.hpp"
#include "unit/audio/hub_io_support.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

float sample_at(const PcmBytes& bytes, std::size_t index) {
    float sample;
    std::memcpy(&sample, bytes.data() + index * sizeof sample, sizeof sample);
    return sample;
}

TEST(ToneGenerator, ConstantsHaveTheirSinglePrecisionBitPatterns) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ToneGenerator::PHASE_INCREMENT), 0x3D6BE9A5u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ToneGenerator::PHASE_WRAP), 0x40C90FDBu);
}

TEST(ToneGenerator, FirstChunkStartsAtZeroWithTheSameSampleOnBothChannels) {
    ToneGenerator tone(TEST_TONE_AMPLITUDE);
    const PcmBytes chunk = tone.next_chunk();
    ASSERT_EQ(chunk.size(), CHUNK_BYTES);
    const float expected[] = {0.0f, 0.0103615f, 0.0206887f, 0.0309472f};
    EXPECT_EQ(sample_at(chunk, 0), 0.0f);
    for (std::size_t frame = 0; frame < std::size(expected); ++frame) {
        EXPECT_NEAR(sample_at(chunk, 2 * frame), expected[frame], 5e-8) << "frame " << frame;
    }
    for (std::size_t frame = 0; frame < CHUNK_FRAMES; ++frame) {
        ASSERT_EQ(sample_at(chunk, 2 * frame), sample_at(chunk, 2 * frame + 1)) << "frame " << frame;
    }
    EXPECT_NEAR(tone.phase(), 5.02653f, 1e-5f);
}

TEST(ToneGenerator, PhaseRunsOnAcrossChunksAndStaysWrapped) {
    ToneGenerator tone(TEST_TONE_AMPLITUDE);
    const PcmBytes first = tone.next_chunk();
    const float phase_after_first = tone.phase();
    const PcmBytes second = tone.next_chunk();
    // The second chunk starts from the phase the first one ended with.
    EXPECT_EQ(sample_at(second, 0), std::sin(phase_after_first) * TEST_TONE_AMPLITUDE);
    EXPECT_NE(first, second);
    for (int i = 0; i < 500; ++i) {
        tone.next_chunk();
        ASSERT_GE(tone.phase(), 0.0f);
        ASSERT_LT(tone.phase(), ToneGenerator::PHASE_WRAP);
    }
}

// A clock that only moves when the test says so. Timers on it re-check at least every
// millisecond of real time, so a move is noticed promptly.
struct ManualClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ManualClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept { return time_point(duration(current.load())); }
    static void set(duration since_epoch) { current.store(since_epoch.count()); }

    static inline std::atomic<rep> current{0};
};

struct ManualWaitTraits {
    static ManualClock::duration to_wait_duration(const ManualClock::duration& d) {
        return std::min<ManualClock::duration>(d, 1ms);
    }
    static ManualClock::duration to_wait_duration(const ManualClock::time_point& t) {
        return to_wait_duration(t - ManualClock::now());
    }
};

// Counts how often the task came back for its next tick: once it asks for tick k + 1,
// everything tick k did is done.
class CountingTicker {
public:
    explicit CountingTicker(const asio::any_io_executor& executor) : ticker_(executor) {}

    asio::awaitable<void> next_tick() {
        ++waits_;
        co_await ticker_.next_tick();
    }
    int waits() const { return waits_.load(); }

private:
    BasicChunkTicker<ManualClock, ManualWaitTraits> ticker_;
    std::atomic<int> waits_{0};
};

class TestToneTask : public ::testing::Test {
protected:
    TestToneTask() {
        ManualClock::set(0ms);  // before the ticker reads the start of its schedule
        ticker_.emplace(io_.get_executor());
        auto [publisher, unused] = make_audio_hub();
        publisher_.emplace(std::move(publisher));
        receiver_.emplace(publisher_->subscribe());
        asio::co_spawn(io_, run_test_tone_on(*ticker_, *publisher_, switch_), asio::detached);
    }

    // Moves the clock to `at` and lets the task work until it has asked for `waits` ticks.
    void advance_to(std::chrono::milliseconds at, int waits) {
        ManualClock::set(at);
        ASSERT_TRUE(testing::run_until(io_, [&] { return ticker_->waits() >= waits; }))
            << "at " << at.count() << " ms the task asked for " << ticker_->waits() << " ticks";
        EXPECT_EQ(ticker_->waits(), waits) << "at " << at.count() << " ms";
    }

    // Every chunk published so far, checked against a generator running alongside.
    std::size_t published_chunks() {
        std::size_t count = 0;
        while (auto result = receiver_->try_receive()) {
            if (!std::holds_alternative<PcmChunk>(*result)) {
                ADD_FAILURE() << "unexpected hub result";
                break;
            }
            EXPECT_EQ(*std::get<PcmChunk>(*result), reference_.next_chunk())
                << "chunk " << count << " after " << checked_ << " earlier ones";
            ++count;
        }
        checked_ += count;
        return count;
    }

    asio::io_context io_;
    std::optional<CountingTicker> ticker_;
    std::shared_ptr<TestToneSwitch> switch_ = std::make_shared<TestToneSwitch>();
    std::optional<HubPublisher> publisher_;
    std::optional<HubReceiver> receiver_;
    ToneGenerator reference_{TEST_TONE_AMPLITUDE};
    std::size_t checked_ = 0;
};

TEST_F(TestToneTask, OffTicksMakeNothingAndTheToneContinuesWhereItStopped) {
    advance_to(0ms, 2);  // the first tick is due at once
    EXPECT_EQ(published_chunks(), 0u);

    switch_->set(true);
    advance_to(20ms, 3);
    EXPECT_EQ(published_chunks(), 1u);

    switch_->set(false);
    advance_to(60ms, 5);
    EXPECT_EQ(published_chunks(), 0u);

    switch_->set(true);
    advance_to(80ms, 6);
    // The reference generator made one chunk so far: the tone picks up from that phase.
    EXPECT_EQ(published_chunks(), 1u);
}

TEST_F(TestToneTask, OverdueTicksFireBackToBackWithoutShiftingTheSchedule) {
    switch_->set(true);
    advance_to(0ms, 2);
    EXPECT_EQ(published_chunks(), 1u);

    // A 110 ms stall: ticks due at 20, 40, 60, 80 and 100 ms all fire at once.
    advance_to(110ms, 7);
    EXPECT_EQ(published_chunks(), 5u);

    // The next tick stays at 120 ms (not 110 + 20).
    io_.run_for(30ms);
    EXPECT_EQ(ticker_->waits(), 7);
    advance_to(120ms, 8);
    EXPECT_EQ(published_chunks(), 1u);
    advance_to(139ms, 8);
    advance_to(140ms, 9);
    EXPECT_EQ(published_chunks(), 1u);
}

}  // namespace
}  // namespace velmora
