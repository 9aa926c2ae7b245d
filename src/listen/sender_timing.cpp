/*
 * Both parsers read the text as a flat JSON object and pull their fields by name, turning a
 * sender's timing message or clock answer into numbers; a missing or unreadable field gives an
 * Error quoting the input through printable_text.
 */
#include "listen/sender_timing.hpp"

#include <string>

#include "core/unicode.hpp"
#include "listen/flat_json.hpp"

namespace velmora {

Result<ChunkTiming> parse_chunk_timing(std::string_view message) {
    const auto fields = read_flat_json_object(message);
    const std::string* type = fields ? json_text(*fields, "type") : nullptr;
    const auto chunk = fields ? json_count(*fields, "chunk") : std::nullopt;
    const auto clock_us = fields ? json_count(*fields, "clockUs") : std::nullopt;
    // A failed object read leaves every field empty, so this one check covers a malformed message
    // as well as a missing or mismatched field.
    if (!type || *type != "timing" || !chunk || !clock_us) {
        return Error("the sender sent a text message that is no chunk timing: " + printable_text(message),
                     {"expected {\"type\":\"timing\",\"chunk\":N,\"clockUs\":N}"});
    }
    return ChunkTiming{*chunk, *clock_us};
}

Result<std::uint64_t> parse_clock_answer(std::string_view body) {
    const auto fields = read_flat_json_object(body);
    const auto clock_us = fields ? json_count(*fields, "clockUs") : std::nullopt;
    if (!clock_us) {
        return Error("the sender's clock answer is not one: " + printable_text(body), {"expected {\"clockUs\":N}"});
    }
    return *clock_us;
}

}  // namespace velmora
