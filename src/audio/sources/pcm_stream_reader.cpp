/*
 * Fills a fixed-size block with repeated reads, since one read may return fewer bytes. It then
 * counts the block and queues a copy.
 */
#include "audio/sources/pcm_stream_reader.hpp"

#include <array>

#include "audio/chunk_stats.hpp"

namespace velmora {

ReadEnd read_pcm_blocks(ByteStream& stream, ChunkSender& queue, AudioStats& stats) {
    // One buffer for the whole run; each complete block is copied out of it.
    std::array<std::byte, CHUNK_BYTES> block{};
    while (true) {
        std::size_t filled = 0;
        while (filled < block.size()) {
            auto got = stream.read(std::span(block).subspan(filled));
            if (!got) {
                return StreamFailed{got.error().message()};
            }
            // A zero-byte read ends the stream, and a partly filled block is lost with it.
            if (got.value() == 0) {
                return StreamFailed{"early eof"};
            }
            filled += got.value();
        }
        record_chunk_stats(stats, block);
        if (!queue.send_blocking(make_chunk(PcmBytes(block.begin(), block.end())))) {
            return QueueClosed{};
        }
    }
}

}  // namespace velmora
