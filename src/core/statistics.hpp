#pragma once

#include <vector>

namespace velmora {

// The nearest-rank percentile: of n values sorted ascending, the one at rank ceil(p / 100 * n),
// with rank 0 taken as rank 1. So p = 0 is the minimum and p = 100 the maximum, and every
// result is one of the values, never a blend of two. p is held to [0, 100]; no values give 0.
double percentile(std::vector<double> values, double p);

}  // namespace velmora
