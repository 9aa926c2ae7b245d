// The stamps the hub gives each chunk: where it stands in the stream and when it was published.
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_hub.hpp"
#include "audio/sender_clock.hpp"
#include "support/numbered_chunk.hpp"

namespace velmora {
namespace {

using test::number_of;
using test::numbered_chunk;

// One published chunk and the clock readings just before and just after its publish call.
struct PublishWindow {
    PcmChunk chunk;
    std::uint64_t before_us;
    std::uint64_t after_us;
};

PublishWindow publish_timed(HubPublisher& hub, std::uint32_t number) {
    PublishWindow window{numbered_chunk(number), sender_clock_us(), 0};
    EXPECT_TRUE(std::holds_alternative<HubPublisher::Published>(hub.publish(window.chunk)));
    window.after_us = sender_clock_us();
    return window;
}

struct Taken {
    PcmChunk chunk;
    ChunkStamp stamp;
};

// Everything ready for `receiver`, taken with stamps in batches of `room`.
std::vector<Taken> take_stamped(HubReceiver& receiver, std::size_t room) {
    std::vector<Taken> taken;
    std::vector<PcmChunk> chunks(room);
    std::vector<ChunkStamp> stamps(room);
    for (;;) {
        const HubBatchResult result = receiver.try_receive_many(chunks, stamps);
        const auto* count = std::get_if<std::size_t>(&result);
        if (count == nullptr || *count == 0) {
            return taken;
        }
        for (std::size_t i = 0; i < *count; ++i) {
            taken.push_back({chunks[i], stamps[i]});
        }
    }
}

TEST(HubStamps, PositionsCountPublishedChunksAndStampsAreTakenAtPublishing) {
    auto [hub, early] = make_audio_hub();

    std::vector<PublishWindow> published;
    for (std::uint32_t n = 0; n < 30; ++n) {
        published.push_back(publish_timed(hub, n));
    }
    HubReceiver late = hub.subscribe();
    for (std::uint32_t n = 30; n < 50; ++n) {
        published.push_back(publish_timed(hub, n));
    }

    // Batches smaller and larger than what is ready, a plain take in between, and the same
    // chunks seen by two receivers: a chunk's stamp is the hub's, not the receiver's.
    std::vector<Taken> seen = take_stamped(early, 7);
    ASSERT_EQ(seen.size(), published.size());
    ASSERT_TRUE(std::holds_alternative<PcmChunk>(*late.try_receive()));
    const std::vector<Taken> seen_late = take_stamped(late, 64);
    ASSERT_EQ(seen_late.size(), 19u);

    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].chunk, published[i].chunk);
        EXPECT_EQ(seen[i].stamp.position, seen[0].stamp.position + i);
        EXPECT_GE(seen[i].stamp.published_us, published[i].before_us);
        EXPECT_LE(seen[i].stamp.published_us, published[i].after_us);
        if (i > 0) {
            EXPECT_GE(seen[i].stamp.published_us, seen[i - 1].stamp.published_us);
        }
    }
    for (std::size_t i = 0; i < seen_late.size(); ++i) {
        EXPECT_EQ(seen_late[i].chunk, published[31 + i].chunk);
        EXPECT_EQ(seen_late[i].stamp, seen[31 + i].stamp);
    }
}

TEST(HubStamps, PositionsGoOnAcrossPausesSilenceAndLag) {
    auto [hub, receiver] = make_audio_hub();
    publish_timed(hub, 0);
    auto taken = take_stamped(receiver, 8);
    ASSERT_EQ(taken.size(), 1u);
    const std::uint64_t start = taken[0].stamp.position;

    // A pause of the source moves the clock on, never the position.
    const std::uint64_t before_pause = sender_clock_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    publish_timed(hub, 1);
    taken = take_stamped(receiver, 8);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].stamp.position, start + 1);
    EXPECT_GE(taken[0].stamp.published_us, before_pause + 30'000);

    // A receiver that lags resumes with the position of the oldest chunk held.
    for (std::uint32_t n = 2; n < 2 + HUB_CAPACITY + 5; ++n) {
        publish_timed(hub, n);
    }
    std::array<PcmChunk, 4> room;
    std::array<ChunkStamp, 4> stamps;
    EXPECT_EQ(receiver.try_receive_many(room, stamps), HubBatchResult(Lagged{5}));
    EXPECT_EQ(receiver.try_receive_many(room, stamps), HubBatchResult(std::size_t{4}));
    EXPECT_EQ(number_of(room[0]), 7u);
    EXPECT_EQ(stamps[0].position, start + 7);
    EXPECT_EQ(stamps[3].position, start + 10);

    // Room for fewer stamps than chunks takes only as many as there are stamps for.
    EXPECT_EQ(receiver.try_receive_many(room, std::span(stamps).first(2)), HubBatchResult(std::size_t{2}));
    EXPECT_EQ(stamps[1].position, start + 12);
    EXPECT_EQ(number_of(room[1]), 12u);
}

// The source and the test tone publish from different threads: stamps must still rise with
// positions, and every position must come once.
TEST(HubStamps, RiseWithPositionsWhileTwoThreadsPublish) {
    constexpr std::uint32_t per_publisher = 2000;
    auto [hub, receiver] = make_audio_hub();
    std::atomic<std::uint64_t> published{0};
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> give_up{false};
    const auto publish_all = [&published, &received, &give_up](HubPublisher publisher) {
        for (std::uint32_t n = 0; n < per_publisher && !give_up.load(); ++n) {
            // Half the ring at most ahead of the receiver, so that it never lags.
            while (published.load() - received.load() >= HUB_CAPACITY / 2 && !give_up.load()) {
                std::this_thread::yield();
            }
            publisher.publish(numbered_chunk(n));
            ++published;
        }
    };
    std::thread a(publish_all, hub);
    std::thread b(publish_all, hub);

    std::array<PcmChunk, 16> room;
    std::array<ChunkStamp, 16> stamps;
    std::optional<ChunkStamp> last;
    int faults = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received.load() < 2 * per_publisher && std::chrono::steady_clock::now() < deadline && faults == 0) {
        const HubBatchResult result = receiver.try_receive_many(room, stamps);
        const auto* count = std::get_if<std::size_t>(&result);
        if (count == nullptr) {
            ADD_FAILURE() << "lagged or closed";
            break;
        }
        for (std::size_t i = 0; i < *count; ++i) {
            if (last && (stamps[i].position != last->position + 1 || stamps[i].published_us < last->published_us)) {
                ++faults;
            }
            last = stamps[i];
        }
        received += *count;
        if (*count == 0) {
            std::this_thread::yield();
        }
    }
    give_up = true;
    a.join();
    b.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(received.load(), 2 * per_publisher);
}

}  // namespace
}  // namespace velmora
