#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pairing/pairing.hpp"

namespace velmora {
namespace {

constexpr std::uint32_t word_with_index(std::uint32_t index, std::uint32_t low_bits = 0) {
    return (index << 26) | (low_bits & 0x03FFFFFFu);
}

TEST(PairingToken, AlphabetIsUpperThenLowerThenDigits) {
    EXPECT_EQ(TOKEN_ALPHABET, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

TEST(PairingToken, TopSixBitsPickTheCharacterAndIndicesPastTheAlphabetAreRedrawn) {
    // One round of words: two rejected (63, 62), then 0 with noise in the low bits, 25, 26, 61.
    const std::vector<std::uint32_t> round{
        word_with_index(63, 0x3FFFFFF), word_with_index(62), word_with_index(0, 0x3FFFFFF),
        word_with_index(25, 0x1234567), word_with_index(26), word_with_index(61, 0x2AAAAAA),
    };
    std::size_t drawn = 0;
    const auto token = pairing_token_from_words([&] { return round[drawn++ % round.size()]; });

    EXPECT_EQ(token, "AZa9AZa9AZa9AZa9AZa9AZa9");
    EXPECT_EQ(drawn, 36u) << "four accepted and two rejected words per round, six rounds";
}

TEST(PairingToken, SystemTokensHaveTheRightLengthAndCharacters) {
    for (int i = 0; i < 200; ++i) {
        const auto token = make_pairing_token();
        ASSERT_EQ(token.size(), TOKEN_LENGTH);
        for (const char c : token) {
            ASSERT_NE(TOKEN_ALPHABET.find(c), std::string_view::npos) << token;
        }
    }
}

TEST(PairingToken, TwoRunsGiveDifferentTokens) { EXPECT_NE(make_pairing_token(), make_pairing_token()); }

TEST(PairingToken, EveryCharacterIsAboutEquallyLikely) {
    constexpr int TOKENS = 5000;
    std::array<int, 62> counts{};
    for (int i = 0; i < TOKENS; ++i) {
        for (const char c : make_pairing_token()) {
            ++counts[TOKEN_ALPHABET.find(c)];
        }
    }
    const double expected = TOKENS * static_cast<double>(TOKEN_LENGTH) / 62.0;
    double chi_square = 0;
    for (const int count : counts) {
        chi_square += (count - expected) * (count - expected) / expected;
    }
    // 61 degrees of freedom: mean 61, standard deviation 11. A uniform generator exceeds 200 with
    // a probability far below one in a billion; folding the two spare indices onto two letters
    // (doubling their share) gives a chi-square in the thousands.
    EXPECT_LT(chi_square, 200.0);
}

}  // namespace
}  // namespace velmora
