/*
 * Splits a byte stream into capped lines. feed finds each line feed, passes the bytes before it to
 * append and emits take_line's result; finish emits whatever is left. Once a line passes
 * MAX_BYTES, append keeps only its first part, cut between characters. After that it validates the
 * overflow piece by piece, holding back a possibly unfinished last character in dropped_tail_.
 * take_line reports whether the whole original line was valid UTF-8 and resets every field.
 */
#include "audio/sources/diagnostic_lines.hpp"

#include "core/unicode.hpp"

namespace velmora {
namespace {

// Continuation bytes have the bit pattern 10xxxxxx, so they run from 0x80 to 0xBF.
bool is_continuation_byte(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t sequence_length(char lead) noexcept {
    const auto byte = static_cast<unsigned char>(lead);
    // The length is read from the lead byte alone: 0xE2 gives 3. A stray continuation byte gives
    // 1, so it never counts as unfinished.
    return byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
}

// Where a character that is still missing bytes begins at the end of `bytes`, or its size.
std::size_t unfinished_character_start(std::string_view bytes) noexcept {
    // At most three bytes need checking, because a four-byte character can lack at most three.
    // Example: a tail ending 0xE2 0x82 has a continuation byte at back 1 and 0xE2 at back 2, and 3
    // > 2, so the start is size - 2.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const char byte = bytes[bytes.size() - back];
        if (!is_continuation_byte(byte)) {
            return sequence_length(byte) > back ? bytes.size() - back : bytes.size();
        }
    }
    return bytes.size();
}

}  // namespace

void DiagnosticLineSplitter::append(std::string_view bytes) {
    if (!cut_) {
        line_.append(bytes);
        if (line_.size() <= MAX_BYTES) {
            return;
        }
        // Everything after the cut point becomes the dropped part, which is checked but never
        // stored.
        const std::size_t cut = utf8_cut_point(line_, MAX_BYTES);
        bytes = std::string_view(line_).substr(cut);
        dropped_tail_.assign(bytes);
        line_.resize(cut);
        cut_ = true;
    } else {
        dropped_tail_.append(bytes);
    }
    // Checked piece by piece: only an unfinished last character is kept for the next piece.
    const std::size_t keep_from = unfinished_character_start(dropped_tail_);
    // Once false, the flag stays false until take_line.
    if (dropped_valid_ && !is_valid_utf8(std::string_view(dropped_tail_).substr(0, keep_from))) {
        dropped_valid_ = false;
    }
    dropped_tail_.erase(0, keep_from);
}

DiagnosticLine DiagnosticLineSplitter::take_line() {
    DiagnosticLine line;
    // Bytes still held back count here as they stand, since no later piece will complete them.
    line.valid_utf8 = is_valid_utf8(line_) && (!cut_ || (dropped_valid_ && is_valid_utf8(dropped_tail_)));
    if (cut_) {
        line_.append(TRUNCATION_MARK);
    }
    line.text = std::move(line_);
    line_.clear();
    cut_ = false;
    dropped_tail_.clear();
    dropped_valid_ = true;
    return line;
}

std::vector<DiagnosticLine> DiagnosticLineSplitter::feed(std::string_view piece) {
    std::vector<DiagnosticLine> lines;
    while (!piece.empty()) {
        const auto feed = piece.find('\n');
        if (feed == std::string_view::npos) {
            append(piece);
            break;
        }
        append(piece.substr(0, feed));
        // Only an uncut line loses its carriage return; in a cut line the \r went to the dropped
        // part.
        if (!cut_ && !line_.empty() && line_.back() == '\r') {
            line_.pop_back();
        }
        lines.push_back(take_line());
        piece.remove_prefix(feed + 1);
    }
    return lines;
}

std::vector<DiagnosticLine> DiagnosticLineSplitter::finish() {
    std::vector<DiagnosticLine> lines;
    if (!line_.empty() || cut_) {
        lines.push_back(take_line());
    }
    return lines;
}

}  // namespace velmora
