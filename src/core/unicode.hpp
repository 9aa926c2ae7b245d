#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Where to cut `text` to keep at most `limit` bytes without splitting a character: the last
// position at or before `limit` where a character begins (looking back at most three bytes).
// Valid UTF-8 cut there leaves two valid halves.
std::size_t utf8_cut_point(std::string_view text, std::size_t limit) noexcept;

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t code_point) noexcept;

// Splits valid UTF-8 at runs of Unicode white space; empty pieces are dropped.
std::vector<std::string> split_unicode_whitespace(std::string_view text);

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// Valid UTF-8 without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// Text from elsewhere (a peer on the network, say) as it may be put before a person on a
// terminal: nothing in it can move the cursor, change the screen or start a line of its own.
// Control characters (C0, DEL, C1), the line and paragraph separators and the bidirectional
// controls are written as escapes ("\n", "\t", "\x1b", "\u{202e}"), bytes that are not UTF-8
// as "\xff"; after `max_characters` characters the rest is cut and "…" marks the cut.
std::string printable_text(std::string_view text, std::size_t max_characters = 200);

}  // namespace velmora
