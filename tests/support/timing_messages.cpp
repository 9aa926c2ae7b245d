/*
 * Strict parsers for the clock answer and the timing messages. Each walks a string_view, consuming
 * exact literals and shortest-form decimal numbers in order, and rejects anything left over or out
 * of place. Whitespace, reordered keys and extra fields all fail.
 */
#include "support/timing_messages.hpp"

#include <charconv>
#include <chrono>

namespace velmora::test {
namespace {

// The decimal number at the start of `text`, which must be written the shortest way (no sign,
// no leading zero); `text` moves past it.
std::optional<std::uint64_t> take_number(std::string_view& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const auto length = static_cast<std::size_t>(end - text.data());
    // from_chars already rejects a sign, a missing digit and overflow; the extra check rejects a
    // leading zero, so "0" passes but "07" does not.
    if (error != std::errc() || (length > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    text.remove_prefix(length);
    return value;
}

bool take_literal(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal)) {
        return false;
    }
    text.remove_prefix(literal.size());
    return true;
}

}  // namespace

std::uint64_t steady_now_us() {
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

std::optional<std::uint64_t> parse_clock_answer(std::string_view text) {
    if (!take_literal(text, R"({"clockUs":)")) {
        return std::nullopt;
    }
    const auto clock = take_number(text);
    // The rest must be exactly the closing brace, so trailing spaces or extra fields fail.
    if (!clock || text != "}") {
        return std::nullopt;
    }
    return clock;
}

std::optional<TimingFields> parse_timing_message(std::string_view text) {
    if (!take_literal(text, R"({"type":"timing","chunk":)")) {
        return std::nullopt;
    }
    const auto chunk = take_number(text);
    if (!chunk || !take_literal(text, R"(,"clockUs":)")) {
        return std::nullopt;
    }
    const auto clock = take_number(text);
    if (!clock || text != "}") {
        return std::nullopt;
    }
    return TimingFields{*chunk, *clock};
}

}  // namespace velmora::test
