// Raw PCM through the block reader, arriving in pieces of every size: whole blocks are
// queued and counted, a partial last block is dropped, and the end is "early eof".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "audio/audio_stats.hpp"
#include "audio/chunk_queue.hpp"
#include "audio/sources/pcm_stream_reader.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    auto [sender, receiver] = make_chunk_queue();
    const auto input = fuzzing::pieced(data, size);
    // The reader waits for room in a full queue, and nothing takes chunks out here.
    if (input.bytes.size() / CHUNK_BYTES >= 64) {
        return 0;
    }
    fuzzing::PiecedStream stream(input);
    AudioStats stats;
    const ReadEnd end = read_pcm_blocks(stream, sender, stats);
    const auto* failed = std::get_if<StreamFailed>(&end);
    if (failed == nullptr || failed->text != "early eof" ||
        stats.snapshot().audio_frames != input.bytes.size() / CHUNK_BYTES) {
        std::abort();
    }
    return 0;
}
