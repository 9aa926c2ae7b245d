#include "core/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace velmora {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    const auto count = static_cast<double>(values.size());
    // p * n first: for whole p it is exact, where p / 100 * n makes p = 7 of 100 values rank 8.
    const auto rank = static_cast<std::size_t>(std::ceil(std::clamp(p, 0.0, 100.0) * count / 100.0));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, values.size()) - 1;
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

}  // namespace velmora
