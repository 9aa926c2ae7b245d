/*
 * Tests percentile, which ranks the values and returns the one at the nearest rank for p from 0 to
 * 100. It never blends two values, and it gives 0 for an empty list.
 */
#include "core/statistics.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// 1..n in an order that is not sorted, so a result can only be right if the values are ranked.
std::vector<double> shuffled_one_to(int n) {
    // For n = 10, the values 1..10 are reversed to 10..1 and then rotated left by 3, giving
    // 7,6,5,4,3,2,1,10,9,8.
    std::vector<double> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 1.0);
    std::reverse(values.begin(), values.end());
    std::rotate(values.begin(), values.begin() + n / 3, values.end());
    return values;
}

TEST(Percentile, IsTheValueAtTheNearestRank) {
    // The expected values fit a rank of ceil(p / 100 × n), at least 1. Some worked cases: p 99 of
    // 200 gives rank 198, p 50 of 4 gives rank 2, and p 50.1 of 4 gives ceil(2.004) = 3. p 7 of
    // 100 must still give 7, even though 0.07 × 100 in floating point can land just above 7.
    const struct {
        const char* name;
        std::vector<double> values;
        double p;
        double expected;
    } cases[] = {
        {"no values", {}, 50, 0},
        {"one value at p 0", {7.5}, 0, 7.5},
        {"one value at p 50", {7.5}, 50, 7.5},
        {"one value at p 100", {7.5}, 100, 7.5},
        {"p 0 is the minimum", {5, 1, 4, 2, 3}, 0, 1},
        {"p 50 of an odd count is the middle value", {5, 1, 4, 2, 3}, 50, 3},
        {"p 50 of an even count is the lower middle value, not a blend", {4, 1, 3, 2}, 50, 2},
        {"p 50 just above the half takes the upper middle", {4, 1, 3, 2}, 50.1, 3},
        {"p 99 of 10 values is the maximum", shuffled_one_to(10), 99, 10},
        {"p 99 of 100 values", shuffled_one_to(100), 99, 99},
        {"p 99 of 200 values", shuffled_one_to(200), 99, 198},
        {"p 7 of 100 values is rank 7 despite rounding", shuffled_one_to(100), 7, 7},
        {"p 100 is the maximum", {5, 1, 4, 2, 3}, 100, 5},
        {"negative values", {-3, -1, -2}, 0, -3},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(percentile(c.values, c.p), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora
