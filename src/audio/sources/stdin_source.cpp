/*
 * Marks the stats as reading stdin and streams standard input through read_pcm_blocks. A stream
 * failure is recorded as the stop reason; a closed queue ends the source without one.
 */
#include "audio/sources/stdin_source.hpp"

#include "audio/sources/pcm_stream_reader.hpp"
#include "platform/file_stream.hpp"

namespace velmora {

void run_stdin_source(ChunkSender queue, const std::shared_ptr<AudioStats>& stats) {
    stats->update([](StatsSnapshot& record) {
        record.audio_source = "stdin";
        record.audio_source_running = true;
        record.last_audio_error.reset();
    });
    FileStream input = FileStream::standard_input();
    const ReadEnd end = read_pcm_blocks(input, queue, *stats);
    if (const auto* failed = std::get_if<StreamFailed>(&end)) {
        stats->set_stopped("stdin stopped: " + failed->text);
    }
}

}  // namespace velmora
