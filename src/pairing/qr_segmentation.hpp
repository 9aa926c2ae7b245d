#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora {

enum class QrMode { numeric, alphanumeric, byte };

// Characters text[begin, begin + length) written in one segment of `mode`.
struct QrSegmentSpan {
    QrMode mode = QrMode::byte;
    std::size_t begin = 0;
    std::size_t length = 0;

    bool operator==(const QrSegmentSpan&) const = default;
};

struct QrSegmentation {
    std::vector<QrSegmentSpan> spans;
    std::int64_t bits = 0;  // mode indicators, character counts and data; no terminator or padding
};

bool qr_mode_holds(QrMode mode, char c);

// Width of the character-count field; it changes between versions 9 and 10 and between 26 and 27.
int qr_char_count_bits(QrMode mode, int version);

// The split of `text` into numeric, alphanumeric and byte segments with the shortest bit stream
// at `version` (only its range 1-9, 10-26 or 27-40 matters). Adjacent spans have different
// modes; an empty text has no spans.
QrSegmentation optimal_qr_segmentation(std::string_view text, int version);

}  // namespace velmora
