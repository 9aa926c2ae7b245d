/*
 * Checks that what the sender writes, TimingMessage for chunk timing and clock_json for its clock,
 * is read back by parse_chunk_timing and parse_clock_answer. Malformed chunk timings are refused
 * with a message that always starts the same way, and bad clock answers are refused too.
 */
#include "listen/sender_timing.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "web/chunk_timing.hpp"
#include "web/clock_route.hpp"

namespace velmora {
namespace {

// What the sender writes is what the listener reads, at both ends of the numbers' range.
TEST(SenderTiming, ReadsWhatTheSenderWrites) {
    // Positions and clocks at 0 and at 2^40 and 2^52 must come back exactly.
    for (const ChunkStamp stamp : {ChunkStamp{0, 0}, ChunkStamp{41, 1234567}, ChunkStamp{1ull << 40, 1ull << 52}}) {
        const TimingMessage message(stamp);
        const auto timing = parse_chunk_timing(message.text());
        ASSERT_TRUE(timing) << message.text();
        EXPECT_EQ(timing.value(), (ChunkTiming{stamp.position, stamp.published_us}));
        const auto clock = parse_clock_answer(clock_json(stamp.published_us));
        ASSERT_TRUE(clock);
        EXPECT_EQ(clock.value(), stamp.published_us);
    }
}

// The refusals cover a wrong type, a missing field, a negative, fractional, string, nan or huge
// number, JSON left unclosed, and empty text.
TEST(SenderTiming, MessagesThatAreNoTimingAreRefused) {
    const char* const timings[] = {
        R"({"type":"format","chunk":1,"clockUs":2})",
        R"({"type":"timing","chunk":1})",
        R"({"type":"timing","clockUs":2})",
        R"({"type":"timing","chunk":-1,"clockUs":2})",
        R"({"type":"timing","chunk":1.5,"clockUs":2})",
        R"({"type":"timing","chunk":"1","clockUs":2})",
        R"({"type":"timing","chunk":1,"clockUs":nan})",
        R"({"type":"timing","chunk":1,"clockUs":1e300})",
        R"({"type":"timing","chunk":1,"clockUs":2)",
        "",
    };
    for (const char* text : timings) {
        SCOPED_TRACE(text);
        const auto timing = parse_chunk_timing(text);
        ASSERT_FALSE(timing);
        // rfind from position 0 checks that the message starts with this phrase.
        EXPECT_EQ(timing.error().message().rfind("the sender sent a text message that is no chunk timing", 0), 0u);
    }
    for (const char* body : {"", "{}", R"({"clockUs":-5})", R"({"clockUs":"5"})", "<html>"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(parse_clock_answer(body));
    }
}

}  // namespace
}  // namespace velmora
