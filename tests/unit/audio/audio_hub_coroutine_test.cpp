// Receivers that wait inside coroutines, woken from other threads, and the forwarding task.
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "audio/audio_hub.hpp"
#include "audio/chunk_queue.hpp"
#include "audio/forward_chunks.hpp"
#include "unit/audio/hub_io_support.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using testing::number_of;
using testing::numbered_chunk;
using testing::run_until;

// make_audio_hub gives back a publisher and a receiver; keeping only `.first` lets the paired
// receiver go at the end of this statement. Tests therefore start with no receivers, which the
// receiver_count checks below rely on.
HubPublisher hub_without_receivers() { return make_audio_hub().first; }

// Parks one receive() on `io` and returns where its result will land.
std::shared_ptr<std::optional<HubReceiveResult>> park_receiver(asio::io_context& io, HubReceiver receiver) {
    // The result sits behind a shared_ptr so that the coroutine and the test each hold it. One
    // test watches it through a weak_ptr to see whether the coroutine frame has been destroyed.
    auto result = std::make_shared<std::optional<HubReceiveResult>>();
    // The receiver and the result are coroutine parameters, not lambda captures, so they live in
    // the coroutine frame. Captures would belong to the lambda temporary, which is gone once
    // co_spawn has taken the awaitable.
    asio::co_spawn(
        io,
        [](HubReceiver receiver, auto result) -> asio::awaitable<void> { *result = co_await receiver.receive(); }(
                                                  std::move(receiver), result),
        asio::detached);
    testing::poll(io);  // runs the coroutine up to its wait
    return result;
}

TEST(HubWaiting, PublishFromAnotherThreadWakesTheWaitingReceiver) {
    asio::io_context io;
    HubPublisher hub = hub_without_receivers();
    // The receiver must be suspended with nothing yet, so that the publish below is what wakes it.
    auto result = park_receiver(io, hub.subscribe());
    ASSERT_FALSE(result->has_value());

    PcmChunk chunk = numbered_chunk(7);
    // The chunk is copied into the thread while the hub is shared by reference. The publish
    // happens off the thread that runs `io`, so the wake-up has to cross threads.
    std::thread publisher([&hub, chunk] { hub.publish(chunk); });
    // The result of run_until is checked only after join(). If the ASSERT fired first, the
    // publisher thread would still be joinable when destroyed, which terminates the program.
    const bool woken = run_until(io, [&] { return result->has_value(); });
    publisher.join();

    ASSERT_TRUE(woken);
    ASSERT_TRUE(std::holds_alternative<PcmChunk>(**result));
    EXPECT_EQ(std::get<PcmChunk>(**result), chunk);
}

TEST(HubWaiting, ReleasingTheLastPublisherWakesWaitingReceiversWithClosed) {
    asio::io_context io;
    HubPublisher hub = hub_without_receivers();
    // The copy counts as a second publisher handle, and the hub closes only when every handle has
    // been released.
    HubPublisher second = hub;
    auto first_result = park_receiver(io, hub.subscribe());
    auto second_result = park_receiver(io, hub.subscribe());

    // Releasing one of the two handles on another thread must not wake anyone; the poll below
    // gives a wrong wake-up the chance to show.
    std::thread([&hub] { hub.release(); }).join();
    testing::poll(io);
    EXPECT_FALSE(first_result->has_value()) << "one publisher handle is left";

    std::thread([&second] { second.release(); }).join();
    // Once the last handle is gone, both parked receivers must resume with Closed.
    ASSERT_TRUE(run_until(io, [&] { return first_result->has_value() && second_result->has_value(); }));
    EXPECT_EQ(**first_result, HubReceiveResult(Closed{}));
    EXPECT_EQ(**second_result, HubReceiveResult(Closed{}));
}

TEST(HubWaiting, DestroyingTheIoContextDiscardsWaitingReceivers) {
    HubPublisher hub = hub_without_receivers();
    // The weak_ptr keeps the test from holding the result alive, so expiry proves the coroutine's
    // copy went with the context.
    std::weak_ptr<std::optional<HubReceiveResult>> result;
    {
        asio::io_context io;
        result = park_receiver(io, hub.subscribe());
        // While the coroutine is suspended, it is the one that owns the subscribed receiver.
        ASSERT_EQ(hub.receiver_count(), 1u);
    }
    // The suspended coroutine, and the receiver in it, went with its context.
    EXPECT_EQ(hub.receiver_count(), 0u);
    EXPECT_TRUE(result.expired());
    // With the receiver destroyed, publish hands the chunk back as NoReceivers instead of storing
    // it.
    EXPECT_TRUE(std::holds_alternative<HubPublisher::NoReceivers>(hub.publish(numbered_chunk(1))));
}

// Waits on `receiver` (owned by the caller) and takes what woke it, `times` times over.
asio::awaitable<void> take_after_waits(HubReceiver& receiver, int times, std::vector<HubReceiveResult>& taken) {
    for (int i = 0; i < times; ++i) {
        // Waiting and taking are separate steps. A wake with nothing to take ends the coroutine
        // early, so `taken` then holds fewer than `times` results.
        co_await receiver.wait_ready();
        auto result = receiver.try_receive();
        if (!result) {
            co_return;  // woken with nothing to take
        }
        taken.push_back(std::move(*result));
    }
}

// A receiver keeps its wake-up object from one wait to the next; one that outlives the
// context it waited on, still waiting there, must be able to wait on another and go away.
TEST(HubWaiting, AReceiverThatOutlivesItsContextWaitsOnAnother) {
    HubPublisher hub = hub_without_receivers();
    HubReceiver receiver = hub.subscribe();
    std::vector<HubReceiveResult> taken;
    {
        asio::io_context first;
        // The receiver is passed by reference and outlives `first`; only the coroutine frame is
        // discarded with the context.
        asio::co_spawn(first, take_after_waits(receiver, 3, taken), asio::detached);
        testing::poll(first);
        // Each of the two chunks is published and then taken before the next one is sent. After
        // both, the coroutine is parked in its third wait_ready.
        for (std::uint32_t n = 0; n < 2; ++n) {
            hub.publish(numbered_chunk(n));
            ASSERT_TRUE(run_until(first, [&] { return taken.size() == n + 1; }));
        }
        // The third wait is still pending when the context goes.
    }
    EXPECT_EQ(hub.receiver_count(), 1u) << "the receiver belongs to the test, not the coroutine";

    asio::io_context second;
    // The same receiver now waits on a fresh context, and this time only once.
    asio::co_spawn(second, take_after_waits(receiver, 1, taken), asio::detached);
    testing::poll(second);
    // The third chunk is published from another thread, so the wake-up has to reach `second`, not
    // the destroyed `first`.
    std::thread([&hub] { hub.publish(numbered_chunk(2)); }).join();
    ASSERT_TRUE(run_until(second, [&] { return taken.size() == 3; }));
    for (std::uint32_t n = 0; n < 3; ++n) {
        ASSERT_TRUE(std::holds_alternative<PcmChunk>(taken[n]));
        EXPECT_EQ(number_of(std::get<PcmChunk>(taken[n])), n);
    }
    // Assigning a new subscription destroys the old receiver, which waited on two contexts. The
    // count staying at 1 shows it left the hub.
    receiver = HubReceiver(hub.subscribe());
    EXPECT_EQ(hub.receiver_count(), 1u);
}

// Many receivers on a two-thread context, a publisher on a third thread that only ever
// waits for the slowest receiver to stay within the ring: every receiver must see every
// chunk, in order. A lost wake-up leaves a receiver hanging and fails the bound.
TEST(HubWaiting, EveryReceiverSeesEveryChunkAcrossThreads) {
    constexpr std::uint32_t chunks = 3000;
    constexpr int receivers = 6;
    asio::io_context io;
    HubPublisher hub = hub_without_receivers();
    // The vector is sized at construction and never grows, because std::atomic can be neither
    // copied nor moved.
    std::vector<std::atomic<std::uint32_t>> received(receivers);
    std::atomic<int> faults{0};
    std::atomic<int> finished{0};
    std::atomic<bool> give_up{false};

    for (int r = 0; r < receivers; ++r) {
        asio::co_spawn(
            io,
            [](HubReceiver receiver, std::atomic<std::uint32_t>& count, std::atomic<int>& faults,
               std::atomic<int>& finished) -> asio::awaitable<void> {
                for (;;) {
                    HubReceiveResult result = co_await receiver.receive();
                    if (std::holds_alternative<Closed>(result)) {
                        break;
                    }
                    // A number other than `count` means a chunk was lost, repeated or reordered,
                    // and a Lagged result also counts as a fault.
                    if (!std::holds_alternative<PcmChunk>(result) ||
                        number_of(std::get<PcmChunk>(result)) != count.load()) {
                        ++faults;
                        break;
                    }
                    ++count;
                }
                // `finished` rises on a close and on a fault alike, so the main wait ends either
                // way.
                ++finished;
            }(hub.subscribe(), received[r], faults, finished),
            asio::detached);
    }

    std::thread publisher([&] {
        for (std::uint32_t n = 0; n < chunks; ++n) {
            const auto slowest_is_close = [&] {
                for (auto& count : received) {
                    // The publisher holds off chunk `n` while any receiver is more than
                    // HUB_CAPACITY / 2 behind. For example, were HUB_CAPACITY 128, a count of 35
                    // gives 35 + 64 = 99 < 100, so chunk 100 waits.
                    if (count.load() + HUB_CAPACITY / 2 < n) {
                        return false;
                    }
                }
                return true;
            };
            // A fault or `give_up` breaks the wait, so the thread can finish and be joined even
            // when a receiver hangs.
            while (!slowest_is_close() && faults.load() == 0 && !give_up.load()) {
                std::this_thread::yield();
            }
            hub.publish(numbered_chunk(n));
        }
        // Releasing the only handle after the last chunk closes the hub, which ends every receiver
        // loop with Closed.
        hub.release();
    });
    // The helper also runs `io`, so the coroutines resume on two threads at once.
    std::thread helper([&io] { io.run_for(std::chrono::seconds(60)); });
    const bool done = run_until(
        io, [&] { return finished.load() == receivers; }, std::chrono::seconds(60));
    // `give_up` and stop() come before the joins, so neither thread blocks forever when `done` is
    // false.
    give_up = true;
    io.stop();
    helper.join();
    publisher.join();

    ASSERT_TRUE(done);
    EXPECT_EQ(faults.load(), 0);
    for (auto& count : received) {
        EXPECT_EQ(count.load(), chunks);
    }
}

TEST(ForwardChunks, MovesQueuedChunksIntoTheHubThenLetsGoOfItsHandle) {
    asio::io_context io;
    auto [producer, consumer] = make_chunk_queue();
    HubPublisher hub = hub_without_receivers();
    HubReceiver receiver = hub.subscribe();
    bool forwarding_ended = false;
    // The completion handler runs when forward_chunks ends, whether it returned or threw; the
    // exception is ignored.
    asio::co_spawn(io, forward_chunks(std::move(consumer), hub), [&](std::exception_ptr) { forwarding_ended = true; });

    std::vector<PcmChunk> sent;
    for (std::uint32_t n = 0; n < 3; ++n) {
        sent.push_back(numbered_chunk(n));
    }
    // The chunks are copied into the source thread, and `sent` stays intact for the checks below.
    // Releasing the producer ends the queue, and with it the forwarding task.
    std::thread source([&producer, sent] {
        for (const auto& chunk : sent) {
            producer.send_blocking(chunk);
        }
        producer.release();
    });
    const bool ended = run_until(io, [&] { return forwarding_ended; });
    // The join precedes the ASSERT so a failure cannot leave the thread joinable.
    source.join();
    ASSERT_TRUE(ended);

    for (const auto& chunk : sent) {
        auto result = receiver.try_receive();
        ASSERT_TRUE(result && std::holds_alternative<PcmChunk>(*result));
        EXPECT_EQ(std::get<PcmChunk>(*result), chunk) << "forwarded as is, in order";
    }
    // Once forwarding has ended, the hub is still open, because the test's own handle remains.
    EXPECT_EQ(receiver.try_receive(), std::nullopt) << "the hub stays open for other handles";
    hub.release();
    // Only now does the hub close. That proves the handle given to forward_chunks was let go when
    // the task ended.
    EXPECT_EQ(receiver.try_receive(), std::optional<HubReceiveResult>(Closed{}))
        << "the forwarding task kept no handle";
}

}  // namespace
}  // namespace velmora
