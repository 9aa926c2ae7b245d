#include "pairing/qr_code.hpp"

#include <string>

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

namespace velmora {
namespace {

int version_of(const QrMatrix& matrix) { return (matrix.width - 17) / 4; }

struct VersionCase {
    std::string text;
    int version;
};

TEST(QrCode, UsesTheSmallestVersionThatHoldsTheTextAtLevelM) {
    // Level M capacities of the standard: version 1 holds 34 digits, 20 alphanumerics or 14 bytes;
    // version 10 holds 213 bytes, version 12 holds 287; version 40 holds 5596 digits.
    const VersionCase cases[] = {
        {std::string(34, '7'), 1},
        {std::string(35, '7'), 2},
        {std::string(20, 'Q'), 1},
        {std::string(21, 'Q'), 2},
        {std::string(14, 'q'), 1},
        {std::string(15, 'q'), 2},
        {std::string(213, 'q'), 10},
        {std::string(287, 'q'), 12},
        {std::string(288, 'q'), 13},
        {std::string(5596, '7'), 40},
        // Fits version 1 only when the digits get a numeric segment of their own (109 of 128 bits);
        // one byte segment would need 188.
        {"ab12345678901234567890", 1},
        {"velmora://connect?host=192.168.100.200&port=48100&token=aB3dE5fG7hJ9kL1mN2pQ4rS6"
         "&codec=pcm_f32le&sampleRate=48000&channels=2",
         7},
    };
    for (const auto& c : cases) {
        const auto matrix = encode_qr_matrix(c.text);
        ASSERT_TRUE(matrix) << c.text.size() << " characters: " << matrix.error().one_line();
        EXPECT_EQ(version_of(matrix.value()), c.version) << c.text;
        EXPECT_EQ(matrix->modules.size(), static_cast<std::size_t>(matrix->width * matrix->width));
    }
}

TEST(QrCode, IsTheLibrarysLevelMCodeWithoutRaisingTheLevel) {
    // Short texts leave room for a higher level in the same version; the level must stay M.
    for (const std::string text : {"velmora", "HELLO WORLD", "0123456789"}) {
        const auto ours = encode_qr_matrix(text);
        ASSERT_TRUE(ours);
        const auto reference = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()),
                                                                 qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        ASSERT_EQ(ours->width, reference.getSize());
        for (int row = 0; row < ours->width; ++row) {
            for (int column = 0; column < ours->width; ++column) {
                ASSERT_EQ(ours->dark(column, row), reference.getModule(column, row))
                    << text << " at column " << column << ", row " << row;
            }
        }
    }
}

TEST(QrCode, TooLongForAnyVersionIsDataTooLong) {
    for (const auto& text : {std::string(5597, '7'), std::string(2332, 'q'), std::string(100000, 'q')}) {
        const auto matrix = encode_qr_matrix(text);
        ASSERT_FALSE(matrix) << text.size();
        EXPECT_EQ(matrix.error().message(), "data too long");
        EXPECT_TRUE(matrix.error().causes().empty());
    }
    EXPECT_TRUE(encode_qr_matrix(std::string(2331, 'q'))) << "2331 bytes is the capacity of version 40 at level M";
}

}  // namespace
}  // namespace velmora
