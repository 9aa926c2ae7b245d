#include "listen/synced_playout.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/pcm_format.hpp"

namespace velmora {
namespace {

constexpr double DELAY_MS = 150;

// A sender publishing chunk n at 5000 + 20 n ms on its clock, with a click on the first frame of
// every 25th chunk, and one listener: its clock `offset_ms` behind the sender's, its link
// `transit_ms` each way (and chunk n `late_ms(n)` later still, the ones after it behind it), its output `latency_ms`
// from a pull to the first frame heard, and its sound card's clock `card_speed` times as fast
// as it should be. The listener pulls 10 ms blocks; each click is found where it is heard, on
// the sender's clock.
struct Room {
    double offset_ms = 0;
    double transit_ms = 5;
    double latency_ms = 10;
    double card_speed = 1;
    double (*late_ms)(std::uint64_t chunk) = [](std::uint64_t) { return 0.0; };
    std::uint64_t silent_from = UINT64_MAX;  // the PC plays nothing from this chunk...
    std::uint64_t silent_to = 0;             // ...to this one (which then follows the last sent)

    struct Heard {
        std::uint64_t chunk;  // whose click
        double at_ms;         // on the sender's clock
    };

    static double published_ms(std::uint64_t chunk) { return 5000 + 20 * static_cast<double>(chunk); }

    // Hands the listener every chunk that reached it by `now` (its clock).
    void deliver_until(SyncedPlayout& playout, double now, std::uint64_t& next_chunk, std::uint64_t& place) const {
        for (;; ++next_chunk) {
            if (next_chunk >= silent_from && next_chunk < silent_to) {
                continue;
            }
            const double sent = published_ms(next_chunk);
            if (sent - offset_ms + transit_ms + late_ms(next_chunk) > now) {
                return;
            }
            std::vector<float> chunk(CHUNK_FRAMES * CHANNELS, 0.0f);
            if (next_chunk % 25 == 0) {
                chunk[0] = chunk[1] = 1.0f;
            }
            playout.arrived(chunk, ChunkTiming{place++, static_cast<std::uint64_t>(std::llround(sent * 1000))});
        }
    }

    std::vector<Heard> play(SyncedPlayout& playout, double seconds) const {
        std::vector<Heard> heard;
        const double start = published_ms(0) - offset_ms;  // on the listener's clock
        playout.clock_read({start - 100, start - 100 + transit_ms + offset_ms, start - 100 + 2 * transit_ms});
        std::vector<float> block(480 * CHANNELS);
        std::uint64_t next_chunk = 0;
        std::uint64_t place = 0;  // the next chunk's place in the stream: a pause skips none
        const double block_ms = 10 / card_speed;
        for (double now = start; now < start + seconds * 1000; now += block_ms) {
            deliver_until(playout, now, next_chunk, place);
            playout.pull_at(block, now);
            find_clicks(block, now + latency_ms + offset_ms, 1 / card_speed, heard);
        }
        return heard;
    }

    // The clicks in `block`, whose first frame is heard at `first_ms` on the sender's clock and
    // each next one `frame_ms` × a frame's length later.
    static void find_clicks(const std::vector<float>& block, double first_ms, double frame_ms,
                            std::vector<Heard>& heard) {
        for (std::size_t frame = 0; frame + 1 < block.size() / CHANNELS; ++frame) {
            // Between two places the click is shared by two frames: its centre is where it is.
            const float a = block[frame * CHANNELS];
            const float b = block[(frame + 1) * CHANNELS];
            if (a > 0 && a + b > 0.9f && (frame == 0 || block[(frame - 1) * CHANNELS] == 0)) {
                const double at_ms = first_ms + (static_cast<double>(frame) + b / (a + b)) / 48 * frame_ms;
                // Which click it was: the one due nearest.
                heard.push_back(
                    {static_cast<std::uint64_t>(std::llround((at_ms - DELAY_MS - published_ms(0)) / 20)), at_ms});
            }
        }
    }
};

double worst_miss_ms(const std::vector<Room::Heard>& heard, double after_ms) {
    double worst = 0;
    for (const auto& h : heard) {
        if (h.at_ms > Room::published_ms(0) + after_ms) {
            worst = std::max(worst, std::abs(h.at_ms - (Room::published_ms(h.chunk) + DELAY_MS)));
        }
    }
    return worst;
}

// Whatever the listener's clock, link and output, the click is heard when the sender's clock
// reads its publication plus the shared delay.
TEST(SyncedPlayout, EveryListenerHearsEachChunkAtItsTimePlusTheDelay) {
    const struct {
        const char* listener;
        Room room;
    } listeners[] = {
        {"the sender's own clock, a quick link", {0, 1, 10}},
        {"a clock 1000 ms behind, a 40 ms link, a long output", {1000, 40, 60}},
        {"a clock ahead, a slow link", {-250.25, 70, 5}},
    };
    for (const auto& l : listeners) {
        SCOPED_TRACE(l.listener);
        SyncedPlayout playout(DELAY_MS, {0, l.room.latency_ms});
        const auto heard = l.room.play(playout, 3);
        ASSERT_GE(heard.size(), 5u);
        EXPECT_LT(worst_miss_ms(heard, 0), 0.05);
        EXPECT_NE(playout.total_line().find("underruns 0, late chunks 0, realignments 0, output ran dry 0"),
                  std::string::npos)
            << playout.total_line();
    }
}

// A sound card 0.4 % fast (or slow) against the sender's clock: the pace makes up for it, with
// no jump, and the clicks come back onto the schedule.
TEST(SyncedPlayout, ASoundCardThatDriftsIsFollowedWithoutAJump) {
    for (const double speed : {1.004, 0.996}) {
        SCOPED_TRACE(speed);
        Room room;
        room.card_speed = speed;
        SyncedPlayout playout(DELAY_MS, {0, room.latency_ms});
        const auto heard = room.play(playout, 40);
        EXPECT_LT(worst_miss_ms(heard, 25'000), 0.5);
        EXPECT_NE(playout.total_line().find("realignments 0"), std::string::npos) << playout.total_line();
        EXPECT_LT(std::abs(playout.behind_schedule_ms()), 0.5);
    }
}

// Chunk 60 held up 200 ms on the link, past the time it was due, and the three behind it with
// it until theirs had passed too (the link delivers in order): silence in their place, counted
// once, and the schedule holds. Then the PC plays nothing for three seconds: no underrun, and what
// follows is heard at its own time plus the delay.
TEST(SyncedPlayout, ALateChunkIsAnUnderrunAPauseIsNone) {
    Room room;
    room.late_ms = [](std::uint64_t chunk) { return chunk == 60 ? 200.0 : 0.0; };
    room.silent_from = 100;
    room.silent_to = 250;
    SyncedPlayout playout(DELAY_MS, {0, room.latency_ms});
    const auto heard = room.play(playout, 8);
    std::vector<std::uint64_t> clicks;
    for (const auto& h : heard) {
        clicks.push_back(h.chunk);
    }
    // Chunk 250 is place 100 in the stream, published 3 s after place 99.
    EXPECT_EQ(clicks, (std::vector<std::uint64_t>{0, 25, 50, 75, 250, 275, 300, 325, 350, 375}));
    EXPECT_LT(worst_miss_ms(heard, 0), 0.05);
    EXPECT_NE(playout.total_line().find("underruns 1, late chunks 4, realignments 0"), std::string::npos)
        << playout.total_line();
}

// A sound device in front of which the listener keeps four 10 ms blocks: it asks for a block
// whenever one has room, and plays what it holds in its own time (`speed` times as fast as the
// listener's clock). The listener's thread is held up once, `stall_ms` long, at 3 s.
std::vector<Room::Heard> play_on_device(SyncedPlayout& playout, double seconds, double speed, double stall_ms) {
    constexpr double QUEUE_MS = 40;
    constexpr double BLOCK_MS = 10;
    constexpr double BEYOND_MS = 10;
    const Room room;
    std::vector<Room::Heard> heard;
    const double start = Room::published_ms(0);
    playout.clock_read({start - 100, start - 100 + room.transit_ms, start - 100 + 2 * room.transit_ms});
    std::vector<float> block(480 * CHANNELS);
    std::uint64_t next_chunk = 0;
    std::uint64_t place = 0;
    double queue_end = start;  // when what the device holds has played
    bool stalled = false;
    for (double now = start; now < start + seconds * 1000;) {
        room.deliver_until(playout, now, next_chunk, place);
        playout.pull_from_device(block, now);
        const double begins = std::max(queue_end, now);  // after running dry, as soon as it comes
        queue_end = begins + BLOCK_MS / speed;
        Room::find_clicks(block, begins + BEYOND_MS, 1 / speed, heard);
        // The next pull: when a block has room again, or later when the thread was held up.
        now = std::max(now, queue_end - (QUEUE_MS - BLOCK_MS) / speed);
        if (!stalled && now > start + 3000) {
            stalled = true;
            now += stall_ms;
        }
    }
    return heard;
}

// Held up for less than the queue holds when it asks (three blocks), the device plays on and so does the schedule; for
// longer, the device runs dry, and what it did not play is skipped, not heard late. A device a
// little slow or fast against the listener's clock is followed without a jump.
TEST(SyncedPlayout, OnADeviceTheQueuesEndPlacesEachBlock) {
    const struct {
        double speed;
        double stall_ms;
        const char* figures;
    } cases[] = {
        {1.0, 0, "realignments 0, output ran dry 0"},   {1.0, 25, "realignments 0, output ran dry 0"},
        {1.0, 120, "realignments 0, output ran dry 1"}, {0.997, 0, "realignments 0, output ran dry 0"},
        {1.003, 0, "realignments 0, output ran dry 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", held up " << c.stall_ms << " ms");
        SyncedPlayout playout(DELAY_MS, {40, 10});
        const auto heard = play_on_device(playout, 30, c.speed, c.stall_ms);
        ASSERT_GE(heard.size(), 50u);
        EXPECT_LT(worst_miss_ms(heard, 0), c.speed == 1.0 ? 0.05 : 12.0);
        EXPECT_LT(worst_miss_ms(heard, 20'000), 0.5);
        EXPECT_NE(playout.total_line().find(c.figures), std::string::npos) << playout.total_line();
    }
}

TEST(SyncedPlayout, NothingPlaysBeforeTheSendersClockIsKnown) {
    SyncedPlayout playout(DELAY_MS, {0, 10});
    std::vector<float> chunk(CHUNK_FRAMES * CHANNELS, 0.5f);
    playout.arrived(chunk, ChunkTiming{0, 1000});
    std::vector<float> block(480 * CHANNELS, -1);
    playout.pull_at(block, 1000);
    EXPECT_EQ(block, std::vector<float>(block.size(), 0.0f));
    EXPECT_NE(playout.report_line().find("sync: waiting for the sender's clock"), std::string::npos);
}

}  // namespace
}  // namespace velmora
