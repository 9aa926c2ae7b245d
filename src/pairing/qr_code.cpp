#include "pairing/qr_code.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <qrcodegen/qrcodegen.hpp>

#include "pairing/qr_segmentation.hpp"

namespace velmora {

namespace {

// No QR code of any level holds more characters than this (numeric data, version 40, level L);
// longer input is refused before the segmentation spends memory on it.
constexpr std::size_t MOST_CHARACTERS_ANY_VERSION = 7089;

struct VersionRange {
    int first;
    int last;
};

// Within a range the character-count fields keep their width, so one segmentation is optimal
// for every version of it.
constexpr std::array<VersionRange, 3> VERSION_RANGES{{{1, 9}, {10, 26}, {27, 40}}};

std::vector<qrcodegen::QrSegment> make_segments(std::string_view text, const std::vector<QrSegmentSpan>& spans) {
    std::vector<qrcodegen::QrSegment> segments;
    segments.reserve(spans.size());
    for (const auto& span : spans) {
        const std::string part(text.substr(span.begin, span.length));
        switch (span.mode) {
            case QrMode::numeric: segments.push_back(qrcodegen::QrSegment::makeNumeric(part.c_str())); break;
            case QrMode::alphanumeric: segments.push_back(qrcodegen::QrSegment::makeAlphanumeric(part.c_str())); break;
            case QrMode::byte:
                segments.push_back(
                    qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(part.begin(), part.end())));
                break;
        }
    }
    return segments;
}

QrMatrix to_matrix(const qrcodegen::QrCode& code) {
    QrMatrix matrix;
    matrix.width = code.getSize();
    matrix.modules.reserve(static_cast<std::size_t>(matrix.width) * static_cast<std::size_t>(matrix.width));
    for (int row = 0; row < matrix.width; ++row) {
        for (int column = 0; column < matrix.width; ++column) {
            matrix.modules.push_back(code.getModule(column, row));
        }
    }
    return matrix;
}

}  // namespace

Result<QrMatrix> encode_qr_matrix(std::string_view text) {
    if (text.size() > MOST_CHARACTERS_ANY_VERSION) {
        return Error("data too long");
    }
    for (const auto range : VERSION_RANGES) {
        const auto segmentation = optimal_qr_segmentation(text, range.first);
        try {
            // boostEcl stays off: the level is M, even where a higher one would fit.
            const auto code =
                qrcodegen::QrCode::encodeSegments(make_segments(text, segmentation.spans),
                                                  qrcodegen::QrCode::Ecc::MEDIUM, range.first, range.last, -1, false);
            return to_matrix(code);
        } catch (const qrcodegen::data_too_long&) {
            // The shortest stream for this range does not fit its largest version; try the next range.
        }
    }
    return Error("data too long");
}

}  // namespace velmora
