/*
 * Tests the timing message sent ahead of each audio chunk and the wire head that carries it.
 * TimingMessage renders a chunk position and a microsecond clock as compact JSON. TimedChunkHead
 * puts that text in one whole WebSocket text frame, followed by only the header of the chunk's
 * binary frame, so the payload bytes can be sent right after the head.
 */
#include "web/chunk_timing.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/timing_messages.hpp"
#include "support/ws_frames.hpp"

namespace velmora {
namespace {

// Both fields at this value give the longest decimal text.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(TimingMessage, IsCompactJsonOfPositionAndClock) {
    const std::tuple<ChunkStamp, const char*> cases[] = {
        {{0, 0}, R"({"type":"timing","chunk":0,"clockUs":0})"},
        {{41, 1'234'567'890'123}, R"({"type":"timing","chunk":41,"clockUs":1234567890123})"},
        {{MAX, MAX}, R"({"type":"timing","chunk":18446744073709551615,"clockUs":18446744073709551615})"},
    };
    for (const auto& [stamp, text] : cases) {
        EXPECT_EQ(TimingMessage(stamp).text(), text);
    }
    // MAX_SIZE equals the length of the longest text, so a buffer of that size fits every stamp.
    EXPECT_EQ(TimingMessage({MAX, MAX}).text().size(), TimingMessage::MAX_SIZE);
}

// The head is two things on the wire: the whole timing text frame, then the header of the
// chunk's binary frame, whose payload follows.
TEST(TimedChunkHead, IsTheTimingFrameThenTheChunksHeader) {
    // The chunk header sizes follow WebSocket length encoding for an unmasked frame: 2 bytes for
    // payloads up to 125, 4 bytes for 126 to 65535, and 10 bytes above that, as 125, 126, 7680 and
    // 70000 show.
    const std::tuple<ChunkStamp, std::size_t, std::size_t> cases[] = {
        // stamp, payload size, chunk header bytes
        {{7, 1000}, 7680, 4}, {{0, 0}, 0, 2}, {{MAX, MAX}, 125, 2}, {{MAX, 1}, 126, 4}, {{3, MAX}, 70'000, 10},
    };
    for (const auto& [stamp, payload_size, chunk_header] : cases) {
        SCOPED_TRACE(payload_size);
        const TimedChunkHead head(stamp, payload_size);
        std::string wire(reinterpret_cast<const char*>(head.data()), head.size());
        wire += std::string(payload_size, 'x');
        const auto frames = test::whole_ws_frames(wire);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].opcode, 1);
        EXPECT_TRUE(frames[0].fin);
        EXPECT_FALSE(frames[0].masked);
        const auto fields = test::parse_timing_message(frames[0].payload);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->chunk, stamp.position);
        EXPECT_EQ(fields->clock_us, stamp.published_us);
        EXPECT_EQ(frames[1].opcode, 2);
        EXPECT_TRUE(frames[1].fin);
        EXPECT_FALSE(frames[1].masked);
        EXPECT_EQ(frames[1].header_bytes, chunk_header);
        EXPECT_EQ(frames[1].payload.size(), payload_size);
        // The head is only the two headers plus the timing text. The timing frame's header is
        // counted as 2 bytes because even MAX_SIZE text stays under 126.
        EXPECT_EQ(head.size(), 2 + frames[0].payload.size() + chunk_header);
    }
}

}  // namespace
}  // namespace velmora
