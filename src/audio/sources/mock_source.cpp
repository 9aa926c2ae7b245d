/*
 * Marks the stats as running the mock tone. At each tick it makes a tone chunk, counts it and
 * awaits room in the queue. It returns once send reports the queue closed.
 */
#include "audio/sources/mock_source.hpp"

#include <boost/asio/this_coro.hpp>

#include "audio/chunk_stats.hpp"
#include "audio/chunk_ticker.hpp"
#include "audio/tone_generator.hpp"

namespace velmora {

boost::asio::awaitable<void> run_mock_source(ChunkSender queue, std::shared_ptr<AudioStats> stats) {
    stats->update([](StatsSnapshot& record) {
        record.audio_source = "mock tone";
        record.audio_source_running = true;
        record.last_audio_error.reset();
    });
    ToneGenerator tone(MOCK_TONE_AMPLITUDE);
    ChunkTicker ticker(co_await boost::asio::this_coro::executor);
    while (true) {
        co_await ticker.next_tick();
        PcmChunk chunk = make_chunk(tone.next_chunk());
        record_chunk_stats(*stats, *chunk);
        if (!co_await queue.send(std::move(chunk))) {
            co_return;
        }
    }
}

}  // namespace velmora
