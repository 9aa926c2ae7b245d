/*
 * UTF-8 helpers built on one strict decoder, decode_at, which reports length 0 for any invalid
 * sequence. Validation stops at the first such position. The lossy converter replaces each bad
 * byte with U+FFFD and advances one byte. Splitting and trimming treat a bad byte as a one-byte
 * non-space character. printable_text escapes control, separator and bidirectional code points and
 * bad bytes so the output cannot act on a terminal.
 */
#include "core/unicode.hpp"

#include <cstdint>

namespace velmora {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;  // 0 when the bytes at the position are not valid UTF-8
};

// Requires pos < text.size(). Lead bytes outside C2..DF, E0..EF, F0..F4 are rejected at once; min
// catches remaining overlongs such as E0 80 80, and the last check rejects surrogates and values
// above U+10FFFF. Example: E2 82 AC gives cp 2, then (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C =
// 0x20AC, length 3.
Decoded decode_at(std::string_view text, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    // A sequence truncated by the end of text is invalid; checking here keeps byte(i) inside the
    // view.
    if (left < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(i);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {0, 0};
    }
    return {cp, length};
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_at(text, pos);
        if (decoded.length == 0) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

std::size_t utf8_cut_point(std::string_view text, std::size_t limit) noexcept {
    if (limit >= text.size()) {
        return text.size();
    }
    std::size_t cut = limit;
    // Example: "aé" (61 C3 A9) with limit 2: text[2] is continuation byte A9, so cut steps back to
    // 1 and keeps "a".
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) {
        --cut;
    }
    return cut;
}

std::string to_utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_at(text, pos);
        if (decoded.length == 0) {
            // Each bad byte gets its own replacement, so a truncated E2 82 becomes two U+FFFD.
            out += "\xEF\xBF\xBD";
            pos += 1;
        } else {
            out.append(text.substr(pos, decoded.length));
            pos += decoded.length;
        }
    }
    return out;
}

bool is_unicode_whitespace(char32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string> words;
    std::size_t word_start = std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto decoded = decode_at(text, pos);
        // A bad byte advances one position and counts as word content, so malformed input never
        // starts a split.
        const std::size_t length = decoded.length == 0 ? 1 : decoded.length;
        const bool space = decoded.length != 0 && is_unicode_whitespace(decoded.code_point);
        if (space && word_start != std::string_view::npos) {
            words.emplace_back(text.substr(word_start, pos - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = pos;
        }
        pos += length;
    }
    if (word_start != std::string_view::npos) {
        words.emplace_back(text.substr(word_start));
    }
    return words;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last non-space code point
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_at(text, pos);
        const std::size_t length = decoded.length == 0 ? 1 : decoded.length;
        // Bad bytes count as content here too; end moves past each non-space, so trailing space is
        // dropped.
        if (decoded.length == 0 || !is_unicode_whitespace(decoded.code_point)) {
            if (!seen) {
                begin = pos;
                seen = true;
            }
            end = pos + length;
        }
        pos += length;
    }
    // Empty or all-space input gives a default view, not a view into text.
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char byte) {
    out += "\\x";
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0xF];
}

// Whether a code point would act on a terminal or reorder what follows it, not just show.
bool acts_on_display(char32_t cp) noexcept {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

void append_escape(std::string& out, char32_t cp) {
    switch (cp) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (cp < 0x80) {
        append_hex_byte(out, static_cast<unsigned char>(cp));
        return;
    }
    std::string digits;
    for (char32_t rest = cp; rest != 0; rest >>= 4) {
        digits.insert(digits.begin(), HEX_DIGITS[rest & 0xF]);
    }
    out += "\\u{" + digits + "}";
}

}  // namespace

std::string printable_text(std::string_view text, std::size_t max_characters) {
    std::string out;
    std::size_t characters = 0;
    // characters counts code points and bad bytes alike; the cap is checked before decoding, so
    // "…" appears only when text remains. Example: "abc" with max 2 gives "ab…", "ab" gives "ab".
    for (std::size_t pos = 0; pos < text.size(); ++characters) {
        if (characters == max_characters) {
            out += "…";
            break;
        }
        const auto decoded = decode_at(text, pos);
        if (decoded.length == 0) {
            // A bad byte is shown as its hex value, not replaced, so the raw input stays visible.
            append_hex_byte(out, static_cast<unsigned char>(text[pos]));
            pos += 1;
            continue;
        }
        if (acts_on_display(decoded.code_point)) {
            append_escape(out, decoded.code_point);
        } else {
            out.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return out;
}

}  // namespace velmora
