// Cost of moving one chunk through the hub to every receiver.
#include <utility>
#include <vector>

#include "core/asio_awaitable.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "audio/audio_hub.hpp"

namespace {

using namespace velmora;
namespace asio = boost::asio;

// Built once per benchmark and published by reference each iteration, so chunk creation stays out
// of the timed loop.
PcmChunk silent_chunk() { return make_chunk(PcmBytes(CHUNK_BYTES)); }

void per_receiver_counter(benchmark::State& state, std::int64_t receivers) {
    // kIsRate with kInvert turns the count into time per delivery: total time over iterations ×
    // receivers, so 1000 iterations with 100 receivers divide by 100000.
    state.counters["per_receiver"] = benchmark::Counter(static_cast<double>(state.iterations() * receivers),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Receivers that poll: publish, then every receiver takes the chunk.
void BM_PublishAndReadByEveryReceiver(benchmark::State& state) {
    const auto count = state.range(0);
    // Only the publisher half of the pair is kept; every receiver comes from subscribe().
    HubPublisher hub = make_audio_hub().first;
    std::vector<HubReceiver> receivers;
    for (std::int64_t i = 0; i < count; ++i) {
        receivers.push_back(hub.subscribe());
    }
    const PcmChunk chunk = silent_chunk();
    for (auto _ : state) {
        hub.publish(chunk);
        for (auto& receiver : receivers) {
            // The result goes through DoNotOptimize so the read is not elided.
            auto result = receiver.try_receive();
            benchmark::DoNotOptimize(result);
        }
    }
    per_receiver_counter(state, count);
}
BENCHMARK(BM_PublishAndReadByEveryReceiver)->Arg(1)->Arg(100)->Arg(1000);

// Receivers that wait in coroutines: publish wakes each one through its executor, and the
// (single-threaded) context resumes them all before the next publish.
void BM_PublishAndWakeEveryWaitingReceiver(benchmark::State& state) {
    const auto count = state.range(0);
    asio::io_context io;
    HubPublisher hub = make_audio_hub().first;
    std::int64_t delivered = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        asio::co_spawn(
            io,
            [](HubReceiver receiver, std::int64_t& delivered) -> asio::awaitable<void> {
                for (;;) {
                    HubReceiveResult result = co_await receiver.receive();
                    // Any result that is not a chunk ends the loop and the coroutine.
                    if (!std::holds_alternative<PcmChunk>(result)) {
                        co_return;
                    }
                    ++delivered;
                }
            }(hub.subscribe(), delivered),
            asio::detached);
    }
    // poll runs ready handlers without blocking, which takes each spawned coroutine up to its
    // first co_await before timing starts.
    io.poll();  // every receiver is now waiting
    const PcmChunk chunk = silent_chunk();
    for (auto _ : state) {
        hub.publish(chunk);
        // On this one thread, poll resumes every woken receiver, so each publish is fully
        // delivered before the next.
        io.poll();
    }
    // Each iteration must reach every receiver once: 1000 iterations with 100 receivers must give
    // exactly 100000.
    if (delivered != state.iterations() * count) {
        state.SkipWithError("a receiver missed a chunk");
    }
    // Releasing and polling lets the waiting coroutines get a final result and finish.
    hub.release();
    io.poll();
    per_receiver_counter(state, count);
}
BENCHMARK(BM_PublishAndWakeEveryWaitingReceiver)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
