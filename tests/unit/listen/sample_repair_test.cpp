/*
 * repair_samples rewrites a buffer in place: NaN becomes 0 and anything beyond ±1 is clamped, and
 * it returns how many samples it changed.
 */
#include "listen/sample_repair.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SampleRepair, NanBecomesSilenceAndEverythingIsHeldToFullScale) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples{nan, inf, -inf, 5.0f, -1.5f, 1.0f, -1.0f, 0.25f, -0.0f, 1e-30f};
    // Five are changed: NaN, both infinities, 5 and -1.5. Exactly ±1, -0 and 1e-30 stay untouched.
    EXPECT_EQ(repair_samples(samples), 5u);
    EXPECT_EQ(samples, (std::vector<float>{0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.25f, -0.0f, 1e-30f}));
}

}  // namespace
}  // namespace velmora
