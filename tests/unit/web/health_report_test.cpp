#include "web/health_report.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(HealthReport, BeforeAnyAudio) {
    EXPECT_EQ(health_json(StatsSnapshot{}),
              R"({"status":"ok","codec":"pcm_f32le","sample_rate":48000,"channels":2,"chunk_ms":20,)"
              R"("audio_source":"starting","audio_source_running":false,"audio_frames":0,"audio_bytes":0,)"
              R"("audio_peak_level":0.0,"audio_rms_level":0.0,"last_audio_error":null})");
}

TEST(HealthReport, LiveValuesAndEscapedError) {
    StatsSnapshot snapshot;
    snapshot.audio_source = "capture \"helper\"";
    snapshot.audio_source_running = true;
    snapshot.audio_frames = 18446744073709551615ull;
    snapshot.audio_bytes = 76800;
    snapshot.audio_peak_level = 1.0f;
    snapshot.audio_rms_level = 0.12f;
    snapshot.last_audio_error = "캡처\n\tline\x01";
    EXPECT_EQ(health_json(snapshot),
              R"({"status":"ok","codec":"pcm_f32le","sample_rate":48000,"channels":2,"chunk_ms":20,)"
              R"("audio_source":"capture \"helper\"","audio_source_running":true,)"
              R"("audio_frames":18446744073709551615,"audio_bytes":76800,)"
              R"("audio_peak_level":1.0,"audio_rms_level":0.12,"last_audio_error":"캡처\n\tline\u0001"})");
}

// Infinity and NaN have no JSON number form, so both must come out as null.
TEST(HealthReport, NonFiniteLevelsAreNull) {
    StatsSnapshot snapshot;
    snapshot.audio_peak_level = std::numeric_limits<float>::infinity();
    snapshot.audio_rms_level = std::numeric_limits<float>::quiet_NaN();
    const auto json = health_json(snapshot);
    EXPECT_NE(json.find(R"("audio_peak_level":null,"audio_rms_level":null,)"), std::string::npos) << json;
}

// An update whose callback throws leaves the stats broken. snapshot_stats then yields a default
// snapshot whose source reads "stats unavailable", and the chunk recorded before the throw does
// not show in its counters.
TEST(HealthReport, BrokenStatisticsShowAsUnavailable) {
    AudioStats stats;
    stats.record_chunk(7680, 0.5f, 0.25f);
    EXPECT_THROW(stats.update([](StatsSnapshot&) { throw std::runtime_error("half done"); }), std::runtime_error);
    EXPECT_EQ(health_json(snapshot_stats(stats)),
              R"({"status":"ok","codec":"pcm_f32le","sample_rate":48000,"channels":2,"chunk_ms":20,)"
              R"("audio_source":"stats unavailable","audio_source_running":false,"audio_frames":0,)"
              R"("audio_bytes":0,"audio_peak_level":0.0,"audio_rms_level":0.0,"last_audio_error":null})");
}

}  // namespace
}  // namespace velmora
