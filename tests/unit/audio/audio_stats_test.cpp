/*
 * Tests AudioStats, the shared record of the source name, the running flag, the chunk counters,
 * the latest levels and the last error, read as a whole through snapshot_stats. The writers differ
 * in what they touch: set_source resets the name, the running flag and the error but leaves the
 * counters, set_error replaces the error, and append_error and set_stopped also clear the running
 * flag. When the closure given to update throws, the stats turn broken. After that every writer is
 * ignored and every snapshot equals StatsSnapshot::unavailable(). The last test reads snapshots
 * while another thread records, to show each snapshot reflects whole chunks only.
 */
#include "audio/audio_stats.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(AudioStats, StartsAsStartingWithNothingRecorded) {
    const AudioStats stats;
    const auto s = snapshot_stats(stats);
    EXPECT_EQ(s.audio_source, "starting");
    EXPECT_FALSE(s.audio_source_running);
    EXPECT_EQ(s.audio_frames, 0u);
    EXPECT_EQ(s.audio_bytes, 0u);
    EXPECT_EQ(s.audio_peak_level, 0.0f);
    EXPECT_EQ(s.audio_rms_level, 0.0f);
    EXPECT_FALSE(s.last_audio_error);
}

TEST(AudioStats, AppendErrorJoinsWithSemicolonAndStops) {
    AudioStats stats;
    stats.set_running();
    // With no earlier error the first append stores "A" alone; the second joins with "; " to give
    // "A; B".
    stats.append_error("A");
    stats.append_error("B");
    const auto s = snapshot_stats(stats);
    EXPECT_EQ(s.last_audio_error, "A; B");
    EXPECT_FALSE(s.audio_source_running);
}

TEST(AudioStats, SetSourceClearsErrorAndRunningButKeepsCounters) {
    AudioStats stats;
    stats.record_chunk(7680, 0.5f, 0.25f);
    stats.set_running();
    stats.set_error("old");
    // Comes last on purpose: the running flag and the error were both set before, so the test sees
    // set_source clear them while the counters and levels from record_chunk stay.
    stats.set_source("mock tone");
    const auto s = snapshot_stats(stats);
    EXPECT_EQ(s.audio_source, "mock tone");
    EXPECT_FALSE(s.audio_source_running);
    EXPECT_FALSE(s.last_audio_error);
    EXPECT_EQ(s.audio_frames, 1u);
    EXPECT_EQ(s.audio_bytes, 7680u);
    EXPECT_EQ(s.audio_peak_level, 0.5f);
    EXPECT_EQ(s.audio_rms_level, 0.25f);
}

TEST(AudioStats, WritersReplaceOrStopAsDocumented) {
    AudioStats stats;
    stats.set_running();
    stats.set_error("first");
    // Unlike append_error, set_error leaves the running flag set, as checked two lines down.
    stats.set_error("second");
    EXPECT_EQ(snapshot_stats(stats).last_audio_error, "second");
    EXPECT_TRUE(snapshot_stats(stats).audio_source_running);
    stats.set_stopped("stdin stopped: early eof");
    EXPECT_EQ(snapshot_stats(stats).last_audio_error, "stdin stopped: early eof");
    EXPECT_FALSE(snapshot_stats(stats).audio_source_running);
}

TEST(AudioStats, BrokenLockFreezesWritersAndHidesTheRecord) {
    AudioStats stats;
    stats.set_source("stdin");
    stats.record_chunk(7680, 0.5f, 0.25f);
    // The closure has already changed audio_frames to 99 when it throws; the snapshot below shows
    // none of that half-done record, only the unavailable one.
    EXPECT_THROW(stats.update([](StatsSnapshot& r) {
        r.audio_frames = 99;  // half done
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);
    ASSERT_TRUE(stats.broken());

    // Each writer is tried once after the break, so any one of them that still wrote would make
    // the snapshot differ from unavailable().
    stats.set_running();
    stats.set_error("x");
    stats.set_stopped("y");
    stats.append_error("z");
    stats.record_chunk(10, 1.0f, 1.0f);
    EXPECT_EQ(snapshot_stats(stats), StatsSnapshot::unavailable());
    EXPECT_EQ(StatsSnapshot::unavailable().audio_source, "stats unavailable");
    EXPECT_EQ(StatsSnapshot::unavailable().audio_frames, 0u);
    EXPECT_FALSE(StatsSnapshot::unavailable().last_audio_error);
}

TEST(AudioStats, SnapshotsNeverMixTwoChunks) {
    AudioStats stats;
    std::atomic<bool> done{false};
    // Chunk k has k+1 bytes, so after n chunks bytes must be n(n+1)/2 and the peak k+1.
    std::thread writer([&] {
        for (std::uint64_t k = 0; k < 200000; ++k) {
            stats.record_chunk(k + 1, static_cast<float>(k + 1), 0.0f);
        }
        done = true;
    });
    std::size_t checked = 0;
    // The `checked == 0` clause makes at least one snapshot get checked even if the writer
    // finishes before this loop starts.
    while (!done || checked == 0) {
        const auto s = snapshot_stats(stats);
        const std::uint64_t n = s.audio_frames;
        // Worked case: after n = 3 chunks of 1, 2 and 3 bytes the total is 6 = 3·4/2; a snapshot
        // that took the frame count from one chunk and the bytes from another would break this
        // equality.
        ASSERT_EQ(s.audio_bytes, n * (n + 1) / 2);
        // The last chunk, k = n−1, set peak n. For n = 0 this is the initial 0. Every n up to
        // 200000 is exact in a float, so exact equality holds.
        ASSERT_EQ(s.audio_peak_level, static_cast<float>(n));
        ++checked;
    }
    writer.join();
}

}  // namespace
}  // namespace velmora
