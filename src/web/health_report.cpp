/*
 * Builds the /health answer. serve_health captures a snapshot of the shared statistics and the
 * status file. health_json writes the fixed stream format, taken from constants, and then the
 * snapshot's figures.
 */
#include "web/health_report.hpp"

#include "audio/chunk.hpp"
#include "status/capture_view.hpp"
#include "web/json_writer.hpp"

namespace velmora {

std::string health_json(const StatsSnapshot& snapshot) {
    return JsonObjectWriter{}
        .string("status", "ok")
        .string("codec", "pcm_f32le")
        .unsigned_number("sample_rate", SAMPLE_RATE)
        .unsigned_number("channels", CHANNELS)
        .unsigned_number("chunk_ms", CHUNK_MS)
        .string("audio_source", snapshot.audio_source)
        .boolean("audio_source_running", snapshot.audio_source_running)
        .unsigned_number("audio_frames", snapshot.audio_frames)
        .unsigned_number("audio_bytes", snapshot.audio_bytes)
        .float_number("audio_peak_level", snapshot.audio_peak_level)
        .float_number("audio_rms_level", snapshot.audio_rms_level)
        .optional_string("last_audio_error", snapshot.last_audio_error ? &*snapshot.last_audio_error : nullptr)
        .finish();
}

HttpResponse serve_health(const SharedState& state) {
    return make_response(HttpStatus::ok, "application/json",
                         health_json(capture_snapshot(*state.stats, state.status_file)));
}

}  // namespace velmora
