// Cost of the per-chunk statistics step and of making one tone chunk.
#include <benchmark/benchmark.h>

#include "audio/chunk_stats.hpp"
#include "audio/tone_generator.hpp"

namespace {

using namespace velmora;

// The chunk is made once, outside the timed loop, so only record_chunk_stats is measured, on the
// same bytes in every iteration.
void BM_RecordChunkStats(benchmark::State& state) {
    AudioStats stats;
    ToneGenerator tone(0.12f);
    const PcmBytes chunk = tone.next_chunk();
    for (auto _ : state) {
        record_chunk_stats(stats, chunk);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_RecordChunkStats);

void BM_ToneChunk(benchmark::State& state) {
    ToneGenerator tone(0.18f);
    for (auto _ : state) {
        PcmBytes chunk = tone.next_chunk();
        // DoNotOptimize on the data keeps the compiler from dropping the chunk, which is otherwise
        // unused.
        benchmark::DoNotOptimize(chunk.data());
    }
}
BENCHMARK(BM_ToneChunk);

}  // namespace
