// The hub's fan-out rules, driven step by step through try_receive.
#include "audio/audio_hub.hpp"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// One step of a scenario. Chunks are numbered in publication order; receivers by the
// order of their subscription.
struct Step {
    enum Kind {
        publish,          // `count` chunks; each must reach exactly `value` receivers
        publish_unheard,  // one chunk that must come back (no receiver)
        subscribe,
        drop_receiver,        // receiver `who`
        copy_publisher,       // one more publisher handle
        drop_publisher,       // the newest publisher handle
        expect_chunk,         // receiver `who` gets chunk `value` (the published buffer itself)
        expect_chunks,        // receiver `who` gets chunks `value` .. `value + count - 1`
        expect_lagged,        // receiver `who` is told it lost `value` chunks
        expect_closed,        // receiver `who` sees the hub closed
        expect_nothing,       // receiver `who` has nothing to read yet
        expect_held,          // chunk `value` is still alive
        expect_freed,         // chunk `value` has been released by the hub
        expect_batch,         // receiver `who` takes at most BATCH_ROOM at once: chunks `value` ..
                              // `value + count - 1` (count 0: nothing ready)
        expect_batch_lagged,  // the same take tells receiver `who` it lost `value` chunks
        expect_batch_closed,  // the same take finds the hub closed
        expect_lag_without,   // receiver `who` would lag had it not taken its last `value`
                              // chunks: `count` 1 yes, 0 no
    } kind;
    // Steps are written with brace initialisers in the order kind, who, value, count. For example,
    // {S::publish, 0, 2, 5} publishes five chunks that must each reach two receivers, and `who` is
    // unused there.
    std::size_t who = 0;
    std::uint64_t value = 0;
    // The default of 1 lets a short step such as {S::publish, 0, 1} publish a single chunk.
    std::uint64_t count = 1;
};

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

// gtest uses this to print a scenario by its name when a parameterised test fails.
std::ostream& operator<<(std::ostream& out, const Scenario& scenario) { return out << scenario.name; }

// The batch steps compare all of this room, so every place past the expected count must stay null.
constexpr std::size_t BATCH_ROOM = 8;

class Harness {
public:
    // The receiver from the binding is destroyed when the constructor ends. receivers_ starts
    // empty, so the first subscribe gets index 0.
    Harness() {
        auto [publisher, receiver] = make_audio_hub();
        publishers_.push_back(std::move(publisher));
        // Like start-up: the receiver that comes with the hub goes at once.
    }

    void run(const Step& step) {
        // Every failure inside a step reports the step's kind, receiver and value, because the
        // scenario lists give no line to point at.
        SCOPED_TRACE(::testing::Message()
                     << "step kind " << step.kind << " who " << step.who << " value " << step.value);
        switch (step.kind) {
            case Step::publish:
                for (std::uint64_t i = 0; i < step.count; ++i) {
                    // copy_publisher appends and drop_publisher pops the back, so the front is the
                    // original handle until the last drop, after which the scenarios publish no
                    // more.
                    auto outcome = publishers_.front().publish(next_chunk());
                    ASSERT_TRUE(std::holds_alternative<HubPublisher::Published>(outcome));
                    EXPECT_EQ(std::get<HubPublisher::Published>(outcome).receivers, step.value);
                }
                break;
            case Step::publish_unheard: {
                PcmChunk chunk = next_chunk();
                // The address is taken before the move, so the check below can show NoReceivers
                // returns the very buffer that was passed in.
                const PcmBytes* address = chunk.get();
                auto outcome = publishers_.front().publish(std::move(chunk));
                ASSERT_TRUE(std::holds_alternative<HubPublisher::NoReceivers>(outcome));
                EXPECT_EQ(std::get<HubPublisher::NoReceivers>(outcome).chunk.get(), address);
                break;
            }
            // next_receiver_ only grows, so indices keep their subscription order even after
            // drops, and a dropped index is never reused.
            case Step::subscribe: receivers_.emplace(next_receiver_++, publishers_.front().subscribe()); break;
            // Erasing destroys the receiver. The scenarios then check which chunks that frees.
            case Step::drop_receiver: ASSERT_EQ(receivers_.erase(step.who), 1u); break;
            case Step::copy_publisher: publishers_.push_back(publishers_.front()); break;
            case Step::drop_publisher: publishers_.pop_back(); break;
            case Step::expect_chunk:
            case Step::expect_chunks:
                for (std::uint64_t i = 0; i < step.count; ++i) {
                    expect_chunk(step.who, step.value + i);
                }
                break;
            case Step::expect_lagged:
                EXPECT_EQ(receive(step.who), std::optional<HubReceiveResult>(Lagged{step.value}));
                break;
            case Step::expect_closed: EXPECT_EQ(receive(step.who), std::optional<HubReceiveResult>(Closed{})); break;
            case Step::expect_nothing: EXPECT_EQ(receive(step.who), std::nullopt); break;
            case Step::expect_held:
                // An expired weak_ptr means neither the hub nor any receiver still holds the
                // buffer.
                EXPECT_FALSE(published_.at(step.value).chunk.expired()) << "chunk " << step.value;
                break;
            case Step::expect_freed:
                EXPECT_TRUE(published_.at(step.value).chunk.expired()) << "chunk " << step.value;
                break;
            case Step::expect_batch: {
                std::vector<PcmChunk> room(BATCH_ROOM);
                // The take must report exactly `count`, and the check below compares addresses, so
                // every chunk must be the published buffer itself.
                const HubBatchResult taken = receivers_.at(step.who).try_receive_many(room);
                ASSERT_EQ(taken, HubBatchResult(static_cast<std::size_t>(step.count)));
                for (std::size_t i = 0; i < BATCH_ROOM; ++i) {
                    if (i < step.count) {
                        EXPECT_EQ(room[i].get(), published_.at(step.value + i).address) << "place " << i;
                    } else {
                        EXPECT_EQ(room[i], nullptr) << "place " << i;
                    }
                }
                break;
            }
            case Step::expect_batch_lagged:
            case Step::expect_batch_closed: {
                std::vector<PcmChunk> room(BATCH_ROOM);
                // On a lag or a close, nothing is written to the room, which the null check on
                // `room[0]` confirms.
                const HubBatchResult expected = step.kind == Step::expect_batch_closed
                                                    ? HubBatchResult(Closed{})
                                                    : HubBatchResult(Lagged{step.value});
                EXPECT_EQ(receivers_.at(step.who).try_receive_many(room), expected);
                EXPECT_EQ(room[0], nullptr);
                break;
            }
            case Step::expect_lag_without:
                // `value` is how many chunks were taken ahead, and `count` 1 means lag is
                // expected.
                EXPECT_EQ(receivers_.at(step.who).would_lag_without(step.value), step.count == 1)
                    << "taken ahead " << step.value;
                break;
        }
    }

private:
    struct Published {
        std::weak_ptr<const PcmBytes> chunk;
        const PcmBytes* address;
    };

    PcmChunk next_chunk() {
        // A chunk's number is its index in published_, so chunks that came back unheard also use
        // up a number. The number is also stored as the chunk's eight bytes.
        const std::uint64_t number = published_.size();
        PcmBytes bytes(sizeof number);
        std::memcpy(bytes.data(), &number, sizeof number);
        PcmChunk chunk = make_chunk(std::move(bytes));
        // The weak_ptr watches for release without keeping the buffer alive, while the raw address
        // identifies it in later checks.
        published_.push_back({chunk, chunk.get()});
        return chunk;
    }

    std::optional<HubReceiveResult> receive(std::size_t who) { return receivers_.at(who).try_receive(); }

    void expect_chunk(std::size_t who, std::uint64_t number) {
        auto result = receive(who);
        ASSERT_TRUE(result.has_value()) << "receiver " << who << " expected chunk " << number;
        // An empty result or a Lagged or Closed one stops the scenario here, because HubScenario
        // returns on a fatal failure.
        ASSERT_TRUE(std::holds_alternative<PcmChunk>(*result)) << "receiver " << who << " expected chunk " << number;
        // The very buffer that was published: receivers share it, nothing is copied.
        EXPECT_EQ(std::get<PcmChunk>(*result).get(), published_.at(number).address)
            << "receiver " << who << " expected chunk " << number;
    }

    // Scenarios index published_ by chunk number, and receivers_ by subscription index.
    std::vector<HubPublisher> publishers_;
    std::map<std::size_t, HubReceiver> receivers_;
    std::size_t next_receiver_ = 0;
    std::vector<Published> published_;
};

using S = Step;

// These helpers put the chunk number in `value`, where the harness looks for it.
Step held(std::uint64_t chunk) { return {S::expect_held, 0, chunk}; }
Step freed(std::uint64_t chunk) { return {S::expect_freed, 0, chunk}; }

// The lag numbers follow from the ring keeping the newest 128 chunks. For example, after 130
// publishes the oldest held is chunk 2, so a reader that took nothing lost 2. In the stalled case,
// 202 publishes leave chunks 74..201, so receiver 0 lost 74. In lag_counts_only, receiver 1
// subscribed after chunk 9, so it lost only 82 - 10 = 72.
const std::vector<Scenario> scenarios = {
    {"no_receiver_gives_the_chunk_back",
     {{S::publish_unheard},
      {S::publish_unheard},
      {S::subscribe},
      {S::expect_nothing, 0},
      {S::publish, 0, 1},
      {S::expect_chunk, 0, 2},
      freed(0),
      freed(2)}},
    {"late_subscriber_starts_with_the_next_chunk",
     {{S::subscribe},
      {S::publish, 0, 1, 3},
      {S::subscribe},
      {S::expect_nothing, 1},
      {S::publish, 0, 2},
      {S::expect_chunk, 1, 3},
      {S::expect_nothing, 1},
      {S::expect_chunks, 0, 0, 4},
      {S::expect_nothing, 0}}},
    {"receivers_share_every_buffer_in_publication_order",
     {{S::subscribe},
      {S::subscribe},
      {S::publish, 0, 2, 5},
      {S::expect_chunks, 0, 0, 5},
      {S::expect_chunks, 1, 0, 5},
      {S::expect_nothing, 0},
      {S::expect_nothing, 1}}},
    {"a_stalled_receiver_does_not_hold_up_another",
     {{S::subscribe},
      {S::subscribe},
      {S::publish, 0, 2},
      {S::expect_chunk, 1, 0},
      {S::publish, 0, 2},
      {S::expect_chunk, 1, 1},
      {S::publish, 0, 2, 100},
      {S::expect_chunks, 1, 2, 100},
      {S::publish, 0, 2, 100},
      {S::expect_chunks, 1, 102, 100},
      {S::expect_nothing, 1},
      {S::expect_lagged, 0, 74}}},
    {"lagging_receiver_resumes_at_the_oldest_chunk_held",
     {{S::subscribe},
      {S::publish, 0, 1, 130},
      {S::expect_lagged, 0, 2},
      {S::expect_chunk, 0, 2},
      {S::expect_chunks, 0, 3, 127},
      {S::expect_nothing, 0},
      {S::publish, 0, 1},
      {S::expect_chunk, 0, 130}}},
    {"lag_counts_only_what_this_receiver_missed",
     {{S::subscribe},
      {S::publish, 0, 1, 10},
      {S::subscribe},
      {S::publish, 0, 2, 200},
      {S::expect_lagged, 0, 82},
      {S::expect_lagged, 1, 72},
      {S::expect_chunk, 0, 82},
      {S::expect_chunk, 1, 82}}},
    {"closed_only_once_every_publisher_is_gone_and_all_is_read",
     {{S::subscribe},
      {S::copy_publisher},
      {S::publish, 0, 1, 2},
      {S::drop_publisher},
      {S::expect_chunk, 0, 0},
      {S::expect_chunk, 0, 1},
      {S::expect_nothing, 0},
      {S::publish, 0, 1},
      {S::drop_publisher},
      {S::expect_chunk, 0, 2},
      {S::expect_closed, 0},
      {S::expect_closed, 0}}},
    {"a_chunk_is_released_once_every_counted_reader_has_read_it",
     {{S::subscribe},
      {S::subscribe},
      {S::publish, 0, 2},
      {S::expect_chunk, 0, 0},
      held(0),
      {S::expect_chunk, 1, 0},
      freed(0),
      // A receiver that came later was never counted for chunk 1.
      {S::drop_receiver, 1},
      {S::publish, 0, 1},
      {S::subscribe},
      {S::expect_chunk, 0, 1},
      freed(1)}},
    {"a_dropped_receiver_gives_up_its_unread_chunks",
     {{S::subscribe},
      {S::subscribe},
      {S::publish, 0, 2, 3},
      {S::expect_chunks, 0, 0, 3},
      held(0),
      held(2),
      {S::drop_receiver, 1},
      freed(0),
      freed(1),
      freed(2),
      {S::drop_receiver, 0},
      {S::publish_unheard}}},
    {"a_batch_takes_what_is_ready_up_to_its_room",
     {{S::subscribe},
      {S::subscribe},
      {S::publish, 0, 2, 12},
      {S::expect_batch, 0, 0, 8},
      {S::expect_batch, 0, 8, 4},
      {S::expect_batch, 0, 12, 0},
      held(0),
      {S::expect_chunks, 1, 0, 3},
      {S::expect_batch, 1, 3, 8},
      freed(0),
      freed(10),
      {S::publish, 0, 2},
      {S::expect_chunk, 0, 12},
      {S::expect_batch, 1, 11, 2},
      freed(12)}},
    {"a_batch_reports_lag_and_close_before_any_chunk",
     {{S::subscribe},
      {S::copy_publisher},
      {S::publish, 0, 1, 130},
      {S::expect_batch_lagged, 0, 2},
      {S::expect_batch, 0, 2, 8},
      {S::expect_chunks, 0, 10, 120},
      {S::drop_publisher},
      {S::expect_batch, 0, 0, 0},
      {S::publish, 0, 1},
      {S::drop_publisher},
      {S::expect_batch, 0, 130, 1},
      {S::expect_batch_closed, 0}}},
    // A receiver that took chunks 0..7 at once lags, as one taking a chunk at a time would
    // after sending chunk 0, once more than 128 chunks follow chunk 1.
    {"taking_ahead_keeps_the_lag_rule_of_one_chunk_at_a_time",
     {{S::subscribe},
      {S::publish, 0, 1, 8},
      {S::expect_batch, 0, 0, 8},
      {S::publish, 0, 1, 121},
      {S::expect_lag_without, 0, 7, 0},
      {S::expect_lag_without, 0, 0, 0},
      {S::publish, 0, 1},
      {S::expect_lag_without, 0, 7, 1},
      {S::expect_lag_without, 0, 6, 0},
      {S::expect_batch, 0, 8, 8}}},
    {"a_reused_slot_releases_the_chunk_it_held",
     {{S::subscribe},
      {S::publish, 0, 1, 128},
      held(0),
      {S::publish, 0, 1},
      freed(0),
      held(1),
      {S::drop_receiver, 0},
      freed(1),
      freed(128)}},
};

// Each Scenario becomes its own test case, named after the scenario.
class HubScenario : public ::testing::TestWithParam<Scenario> {};

// A fresh Harness per scenario means every scenario starts with one publisher and no receivers.
TEST_P(HubScenario, Runs) {
    Harness harness;
    for (const Step& step : GetParam().steps) {
        harness.run(step);
        // ASSERT failures inside run() return only from run(), so this check stops the remaining
        // steps from running on a broken state.
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The name generator makes each scenario's name part of the test's name.
INSTANTIATE_TEST_SUITE_P(Hub, HubScenario, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
