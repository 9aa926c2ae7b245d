// The source-to-forwarder queue: waiting and non-waiting sends, the end of the stream,
// and the consumer going away.
#include "audio/chunk_queue.hpp"

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "unit/audio/hub_io_support.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using testing::number_of;
using testing::numbered_chunk;
using testing::run_until;
using testing::wait_until;

// Takes the consumer's next result by running one receive() on `io`.
std::optional<std::optional<PcmChunk>> receive_one(asio::io_context& io, ChunkReceiver& consumer) {
    // The outer optional stays empty if nothing arrives within 20 s, which callers treat as a
    // hang; the inner one is empty when the queue has ended.
    std::optional<std::optional<PcmChunk>> result;
    // A named closure: the coroutine refers to its captures for as long as it runs.
    auto receive = [&]() -> asio::awaitable<void> { result = co_await consumer.receive(); };
    // Detached, so the result is seen only through the captured `result`, which run_until polls.
    asio::co_spawn(io, receive(), asio::detached);
    run_until(
        io, [&] { return result.has_value(); }, std::chrono::seconds(20));
    return result;
}

void fill(ChunkSender& producer, std::uint32_t count) {
    for (std::uint32_t n = 0; n < count; ++n) {
        ASSERT_EQ(producer.try_send(numbered_chunk(n)), TrySendResult::sent);
    }
}

// Covers all three try_send outcomes without ever blocking: sent while room is left, full at
// CHUNK_QUEUE_CAPACITY, closed once the consumer is gone.
TEST(ChunkQueue, TrySendFailsAtOnceWhenFullOrClosed) {
    auto [producer, consumer] = make_chunk_queue();
    fill(producer, CHUNK_QUEUE_CAPACITY);
    EXPECT_EQ(producer.try_send(numbered_chunk(99)), TrySendResult::full);

    asio::io_context io;
    auto first = receive_one(io, consumer);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(number_of(**first), 0u);
    // One receive frees exactly one slot: one more send fits, the next is full again.
    EXPECT_EQ(producer.try_send(numbered_chunk(64)), TrySendResult::sent);
    EXPECT_EQ(producer.try_send(numbered_chunk(65)), TrySendResult::full);

    { ChunkReceiver gone = std::move(consumer); }
    EXPECT_EQ(producer.try_send(numbered_chunk(66)), TrySendResult::closed);
    // On a closed queue send_blocking returns false at once instead of waiting for room that will
    // never come.
    EXPECT_FALSE(producer.send_blocking(numbered_chunk(67)));
}

TEST(ChunkQueue, BlockingSendWaitsAtTheSixtyFifthChunkUntilTheConsumerTakesOne) {
    auto [producer, consumer] = make_chunk_queue();
    std::atomic<std::uint32_t> sent{0};
    std::thread source([&producer = producer, &sent] {
        for (std::uint32_t n = 0; n <= CHUNK_QUEUE_CAPACITY; ++n) {
            if (!producer.send_blocking(numbered_chunk(n))) {
                return;
            }
            ++sent;
        }
        // Releasing the last producer handle is what ends the stream; without it the consumer loop
        // below would wait for the 20 s limit in receive_one instead of getting the end.
        producer.release();
    });
    ASSERT_TRUE(wait_until([&] { return sent.load() == CHUNK_QUEUE_CAPACITY; }));
    // A short pause so that a send which failed to wait would have raised the count; it can miss
    // such a failure but never flags a correct queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sent.load(), CHUNK_QUEUE_CAPACITY) << "the 65th send must wait for room";

    asio::io_context io;
    std::vector<std::uint32_t> order;
    for (;;) {
        auto next = receive_one(io, consumer);
        ASSERT_TRUE(next.has_value()) << "receive hung";
        if (!*next) {
            break;  // ended: the producer released its handle after the last send
        }
        order.push_back(number_of(**next));
    }
    source.join();
    // Every send succeeded and the chunks came out in the order they were sent, including the one
    // that had to wait.
    EXPECT_EQ(sent.load(), CHUNK_QUEUE_CAPACITY + 1);
    ASSERT_EQ(order.size(), CHUNK_QUEUE_CAPACITY + 1);
    for (std::uint32_t n = 0; n < order.size(); ++n) {
        EXPECT_EQ(order[n], n);
    }
}

TEST(ChunkQueue, SuspendedSendResumesWhenRoomAppears) {
    auto [producer, consumer] = make_chunk_queue();
    fill(producer, CHUNK_QUEUE_CAPACITY);
    asio::io_context io;
    std::optional<bool> outcome;
    auto send = [&]() -> asio::awaitable<void> { outcome = co_await producer.send(numbered_chunk(64)); };
    asio::co_spawn(io, send(), asio::detached);
    // poll runs only ready work, so the sender coroutine reaches its suspension on the full queue
    // and stays there.
    testing::poll(io);
    ASSERT_FALSE(outcome.has_value()) << "a full queue suspends the sender";

    // The receive runs on another thread with its own io_context, so the freed slot must wake a
    // sender suspended on `io` across threads.
    std::thread consumer_thread([&consumer = consumer] {
        asio::io_context other;
        receive_one(other, consumer);
    });
    consumer_thread.join();
    ASSERT_TRUE(run_until(io, [&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
}

// Destroying the consumer must release every kind of waiting sender with false.
TEST(ChunkQueue, ClosingWakesWaitingSenders) {
    auto [producer, consumer] = make_chunk_queue();
    fill(producer, CHUNK_QUEUE_CAPACITY);
    std::optional<bool> blocked_outcome;
    std::atomic<bool> blocked_done{false};
    std::thread blocked([&producer = producer, &blocked_outcome, &blocked_done] {
        blocked_outcome = producer.send_blocking(numbered_chunk(100));
        blocked_done = true;
    });
    asio::io_context io;
    std::optional<bool> suspended_outcome;
    auto send = [&]() -> asio::awaitable<void> { suspended_outcome = co_await producer.send(numbered_chunk(101)); };
    asio::co_spawn(io, send(), asio::detached);
    testing::poll(io);
    ASSERT_FALSE(suspended_outcome.has_value());

    // The consumer is destroyed on a separate thread while one sender blocks a thread and the
    // other is suspended as a coroutine; both must finish with false.
    std::thread([consumer = std::move(consumer)]() mutable { ChunkReceiver gone = std::move(consumer); }).join();
    ASSERT_TRUE(run_until(io, [&] { return suspended_outcome.has_value() && blocked_done.load(); }));
    blocked.join();
    EXPECT_EQ(blocked_outcome, false);
    EXPECT_EQ(suspended_outcome, false);
}

TEST(ChunkQueue, EndsOnlyOnceEmptyAndEveryProducerIsReleased) {
    auto [producer, consumer] = make_chunk_queue();
    // The copy is a second producer handle; the stream ends only when both are released and every
    // queued chunk is taken.
    ChunkSender second = producer;
    fill(producer, 2);
    producer.release();

    asio::io_context io;
    std::optional<std::optional<PcmChunk>> result;
    auto receive = [&]() -> asio::awaitable<void> { result = co_await consumer.receive(); };
    auto run_receive = [&] {
        result.reset();
        asio::co_spawn(io, receive(), asio::detached);
        testing::poll(io);
    };
    for (std::uint32_t n = 0; n < 2; ++n) {
        run_receive();
        ASSERT_TRUE(result && *result);
        EXPECT_EQ(number_of(**result), n);
    }
    run_receive();
    // Both chunks were taken and the first handle is released, but `second` still holds on, so the
    // third receive stays suspended instead of reporting the end.
    EXPECT_FALSE(result.has_value()) << "a producer handle is left: the consumer waits";

    std::thread([&second] { second.release(); }).join();
    ASSERT_TRUE(run_until(io, [&] { return result.has_value(); }));
    // An empty inner optional is the end of the stream, delivered only after the last handle is
    // released from another thread.
    EXPECT_EQ(*result, std::nullopt);
}

// Several sources sending from their own threads: nothing lost, each source's order kept.
TEST(ChunkQueue, ManyBlockingProducersOneConsumer) {
    // Chunk numbers encode their source: p·500 + n, so chunk 1234 comes from source 2 at position
    // 234.
    constexpr std::uint32_t producers = 3;
    constexpr std::uint32_t per_producer = 500;
    auto [producer, consumer] = make_chunk_queue();
    std::vector<std::thread> sources;
    for (std::uint32_t p = 0; p < producers; ++p) {
        // Each thread owns its own copy of the sender, destroyed when its thread finishes; only
        // after all three are gone can the consumer see the end.
        sources.emplace_back([copy = producer, p]() mutable {
            for (std::uint32_t n = 0; n < per_producer; ++n) {
                copy.send_blocking(numbered_chunk(p * per_producer + n));
            }
        });
    }
    // The original handle is released at once so that it does not keep the stream open after the
    // threads finish.
    producer.release();

    asio::io_context io;
    std::vector<std::uint32_t> next(producers, 0);
    bool ended = false;
    bool in_order = true;
    auto consume = [&]() -> asio::awaitable<void> {
        while (auto chunk = co_await consumer.receive()) {
            const std::uint32_t number = number_of(*chunk);
            const std::uint32_t source = number / per_producer;
            // next[source] is the position expected next from that source, so any reordering
            // within one source clears in_order for good.
            in_order = in_order && number % per_producer == next[source];
            ++next[source];
        }
        ended = true;
    };
    asio::co_spawn(io, consume(), asio::detached);
    const bool finished = run_until(
        io, [&] { return ended; }, std::chrono::seconds(60));
    for (auto& source : sources) {
        source.join();
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, std::vector<std::uint32_t>(producers, per_producer));
}

}  // namespace
}  // namespace velmora
