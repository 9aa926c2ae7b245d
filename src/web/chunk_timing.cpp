/*
 * Builds the per-chunk timing text and the bytes sent ahead of a timing client's payload in fixed
 * arrays, with no allocation. TimedChunkHead joins the text frame header, the JSON message and the
 * binary frame header for the payload into one contiguous block.
 */
#include "web/chunk_timing.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "web/websocket_frames.hpp"

namespace velmora {
namespace {

constexpr std::string_view BEFORE_CHUNK = R"({"type":"timing","chunk":)";
constexpr std::string_view BEFORE_CLOCK = R"(,"clockUs":)";
// digits10 for a 64-bit unsigned integer is 19, and the largest value has 20 digits, hence the +1.
constexpr std::size_t MAX_DIGITS = std::numeric_limits<std::uint64_t>::digits10 + 1;
// The prefixes are 25 and 11 characters long: 25 + 20 + 11 + 20 + 1 = 77, so the array always
// holds the longest message.
static_assert(BEFORE_CHUNK.size() + MAX_DIGITS + BEFORE_CLOCK.size() + MAX_DIGITS + 1 == TimingMessage::MAX_SIZE);

char* append(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

std::uint8_t* append(std::uint8_t* out, const std::uint8_t* data, std::size_t size) {
    return std::copy(data, data + size, out);
}

}  // namespace

TimingMessage::TimingMessage(ChunkStamp stamp) noexcept {
    char* const end = chars_.data() + chars_.size();
    char* out = append(chars_.data(), BEFORE_CHUNK);
    // to_chars cannot run out of room here, because the static_assert has reserved space for both
    // numbers at their longest.
    out = std::to_chars(out, end, stamp.position).ptr;
    out = append(out, BEFORE_CLOCK);
    out = std::to_chars(out, end, stamp.published_us).ptr;
    *out++ = '}';
    size_ = static_cast<std::size_t>(out - chars_.data());
}

TimedChunkHead::TimedChunkHead(ChunkStamp stamp, std::size_t payload_size) noexcept {
    const TimingMessage message(stamp);
    const WsFrameHeader text_header(WsOpcode::text, message.text().size());
    const WsFrameHeader chunk_header(WsOpcode::binary, payload_size);
    // The order is the text frame header, then the message, then the binary header that announces
    // the payload sent after this block.
    std::uint8_t* out = append(bytes_.data(), text_header.data(), text_header.size());
    out = std::copy(message.text().begin(), message.text().end(), out);
    out = append(out, chunk_header.data(), chunk_header.size());
    size_ = static_cast<std::size_t>(out - bytes_.data());
}

}  // namespace velmora
