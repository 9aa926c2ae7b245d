/*
 * Checks optimal_qr_segmentation against the qrcodegen encoder. Every split it returns must cover
 * the text with consecutive, non-empty spans whose modes hold their characters. Its bit count must
 * equal what the library charges for the same segments. A brute-force search over all splits and
 * modes, costed by the library itself, gives the expected minimum for random short texts, while
 * hand-computed cases pin exact spans. Checks run at the first version of each count-field width
 * range, because a segment's cost depends on that width.
 */
#include "pairing/qr_segmentation.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

namespace velmora {
namespace {

using qrcodegen::QrSegment;

constexpr std::array<QrMode, 3> ALL_MODES{QrMode::numeric, QrMode::alphanumeric, QrMode::byte};
// Versions 1, 10 and 27 open the three ranges (1–9, 10–26, 27–40) in which each mode's
// character-count field keeps one width, so one version from each covers every cost the search can
// see.
constexpr std::array<int, 3> VERSION_RANGE_STARTS{1, 10, 27};

bool mode_holds_all(QrMode mode, std::string_view part) {
    return std::all_of(part.begin(), part.end(), [&](char c) { return qr_mode_holds(mode, c); });
}

// Builds the library segment for a part the mode is known to hold. Byte mode breaks out of the
// switch to the shared makeBytes call, which takes the characters as raw bytes.
QrSegment library_segment(QrMode mode, const std::string& part) {
    switch (mode) {
        case QrMode::numeric: return QrSegment::makeNumeric(part.c_str());
        case QrMode::alphanumeric: return QrSegment::makeAlphanumeric(part.c_str());
        case QrMode::byte: break;
    }
    return QrSegment::makeBytes(std::vector<std::uint8_t>(part.begin(), part.end()));
}

// The encoder library's own bit count of one segment, or nothing when the mode cannot hold it.
std::optional<int> library_bits(QrMode mode, std::string_view part, int version) {
    if (!mode_holds_all(mode, part)) {
        return std::nullopt;
    }
    // Wraps the part in a one-segment list, so getTotalBits adds this segment's mode indicator and
    // its count field at the given version to its data bits.
    return QrSegment::getTotalBits({library_segment(mode, std::string(part))}, version);
}

// Tries every split into consecutive parts and every mode for every part.
class BruteForce {
public:
    // Costs every substring [begin, end) in all three modes up front: 3·n(n+1)/2 entries, which is
    // 108 for the 8-character maximum of the random test. text_ is a view, so the text must
    // outlive this object.
    BruteForce(std::string_view text, int version) : text_(text) {
        for (std::size_t begin = 0; begin < text.size(); ++begin) {
            for (std::size_t end = begin + 1; end <= text.size(); ++end) {
                for (const auto mode : ALL_MODES) {
                    part_bits_[{begin, end, mode}] = library_bits(mode, text.substr(begin, end - begin), version);
                }
            }
        }
    }

    long shortest() const { return shortest_from(0); }

private:
    struct Key {
        std::size_t begin;
        std::size_t end;
        QrMode mode;
        bool operator<(const Key& other) const {
            return std::tie(begin, end, mode) < std::tie(other.begin, other.end, other.mode);
        }
    };

    // Fewest bits for the text from begin to its end. It tries every first part starting at begin,
    // in every mode that holds it, and adds the best cost of the rest, recursing without
    // memoisation, which only short texts allow. Example at version 1 for "12": numeric whole is 4
    // + 10 + 7 = 21, alphanumeric 4 + 9 + 11 = 24, byte 4 + 8 + 16 = 28, and two numeric parts 18
    // + 18 = 36, so 21 wins.
    long shortest_from(std::size_t begin) const {
        if (begin == text_.size()) {
            return 0;
        }
        long best = std::numeric_limits<long>::max();
        for (std::size_t end = begin + 1; end <= text_.size(); ++end) {
            for (const auto mode : ALL_MODES) {
                // at() cannot throw: the constructor stored every (begin, end, mode) with begin <
                // end ≤ size.
                const auto& bits = part_bits_.at({begin, end, mode});
                // A mode that cannot hold the part has no cost and is passed over.
                if (bits) {
                    best = std::min(best, *bits + shortest_from(end));
                }
            }
        }
        return best;
    }

    std::string_view text_;
    std::map<Key, std::optional<int>> part_bits_;
};

// Rebuilds the library segments from the spans. It fails unless the spans start at 0, follow each
// other with no gap or overlap, are non-empty, hold only characters of their mode and end exactly
// at the text's end. The claimed bits must then equal the library's total for those segments. An
// ASSERT failure leaves only this helper, so the calling test goes on.
void expect_valid_split(std::string_view text, const QrSegmentation& split, int version) {
    std::size_t next = 0;
    std::vector<QrSegment> segments;
    for (const auto& span : split.spans) {
        ASSERT_EQ(span.begin, next) << text;
        ASSERT_GT(span.length, 0u) << text;
        const auto part = text.substr(span.begin, span.length);
        ASSERT_TRUE(mode_holds_all(span.mode, part)) << text;
        segments.push_back(library_segment(span.mode, std::string(part)));
        next = span.begin + span.length;
    }
    ASSERT_EQ(next, text.size()) << text;
    EXPECT_EQ(split.bits, QrSegment::getTotalBits(segments, version)) << text;
}

TEST(QrSegmentation, MatchesBruteForceOnShortMixedTexts) {
    // Digits, alphanumeric-only characters and byte-only characters, in every mixture.
    constexpr std::string_view pool = "0123456789AZ $%*+-./:az&=?_";
    // A fixed seed makes the 300 random texts, of 1 to 8 characters, the same on every run, so a
    // failure repeats.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<std::size_t> length(1, 8);
    for (int round = 0; round < 300; ++round) {
        std::string text(length(random), ' ');
        for (auto& c : text) {
            c = pool[pick(random)];
        }
        for (const int version : VERSION_RANGE_STARTS) {
            const auto split = optimal_qr_segmentation(text, version);
            expect_valid_split(text, split, version);
            // Only the minimum is compared here, so any of several equally short splits passes.
            EXPECT_EQ(split.bits, BruteForce(text, version).shortest()) << '"' << text << "\" version " << version;
        }
    }
}

struct HandCase {
    const char* text;
    int version;
    std::vector<QrSegmentSpan> spans;
    long bits;
};

TEST(QrSegmentation, HandCheckedSplits) {
    // Spans are compared exactly here, so an equally short but different split would fail. In the
    // five-digit case the three-segment split would cost 28 + (4 + 10 + 10 + 7) + 36 = 95 bits,
    // three more than all bytes.
    const HandCase cases[] = {
        // Lower case needs bytes: 4 + 8 + 7 * 8.
        {"velmora", 1, {{QrMode::byte, 0, 7}}, 68},
        // 4 + 10 + 10 + 10 + 7.
        {"01234567", 1, {{QrMode::numeric, 0, 8}}, 41},
        // 4 + 9 + 4 * 11.
        {"A1B2C3D4", 1, {{QrMode::alphanumeric, 0, 8}}, 57},
        // Fourteen digits pay for two mode switches: 36 + (4 + 10 + 4 * 10 + 7) + 36 = 133 < 12 + 160.
        {"abc12345678901234xyz", 1, {{QrMode::byte, 0, 3}, {QrMode::numeric, 3, 14}, {QrMode::byte, 17, 3}}, 133},
        // Five digits do not: 4 + 8 + 10 * 8 stays in bytes.
        {"ab12345xyz", 1, {{QrMode::byte, 0, 10}}, 92},
        // Wider count fields from version 10 on: 4 + 16 + 7 * 8.
        {"velmora", 10, {{QrMode::byte, 0, 7}}, 76},
        // A dotted address in alphanumeric saves 12 bits over all bytes (1004), which is what keeps
        // the longest pairing URL inside version 7 (992 bits).
        {"velmora://connect?host=192.168.100.200&port=48100&token=aB3dE5fG7hJ9kL1mN2pQ4rS6"
         "&codec=pcm_f32le&sampleRate=48000&channels=2",
         1,
         {{QrMode::byte, 0, 23}, {QrMode::alphanumeric, 23, 15}, {QrMode::byte, 38, 86}},
         992},
    };
    for (const auto& c : cases) {
        const auto split = optimal_qr_segmentation(c.text, c.version);
        EXPECT_EQ(split.spans, c.spans) << c.text;
        EXPECT_EQ(split.bits, c.bits) << c.text;
        expect_valid_split(c.text, split, c.version);
    }
}

TEST(QrSegmentation, EmptyTextHasNoSegments) {
    // Empty text costs nothing at all: no segment, so not even a mode indicator.
    const auto split = optimal_qr_segmentation("", 1);
    EXPECT_TRUE(split.spans.empty());
    EXPECT_EQ(split.bits, 0);
}

TEST(QrSegmentation, NonAsciiBytesGoIntoByteMode) {
    const std::string text =
        "AB\xC3\xA9"
        "CD";  // "ABéCD" in UTF-8
    // Bytes above 0x7F fit only byte mode, so they must sit in a byte span. Whether the letters
    // around them join it is left to the brute force's minimum.
    const auto split = optimal_qr_segmentation(text, 1);
    expect_valid_split(text, split, 1);
    EXPECT_EQ(split.bits, BruteForce(text, 1).shortest());
}

TEST(QrSegmentation, CountFieldWidthsAgreeWithTheEncoder) {
    // The segmentation's own count-field widths must match the library's for all 40 versions, or
    // its costs would differ from what the encoder writes.
    for (int version = 1; version <= 40; ++version) {
        EXPECT_EQ(qr_char_count_bits(QrMode::numeric, version), QrSegment::Mode::NUMERIC.numCharCountBits(version));
        EXPECT_EQ(qr_char_count_bits(QrMode::alphanumeric, version),
                  QrSegment::Mode::ALPHANUMERIC.numCharCountBits(version));
        EXPECT_EQ(qr_char_count_bits(QrMode::byte, version), QrSegment::Mode::BYTE.numCharCountBits(version));
    }
}

}  // namespace
}  // namespace velmora
