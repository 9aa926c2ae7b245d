/*
 * Keeps a log-linear latency histogram. add sends each non-negative sample through bucket_of into
 * a fixed array and tracks the exact count, sum, min and max. quantile walks that array
 * cumulatively and maps the bucket it reaches back to a value with value_of.
 */
#include "latency_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora::bench {

int LatencyHistogram::bucket_of(std::uint64_t value) {
    if (value < 128) {
        return static_cast<int>(value);
    }
    // From 128 up, only the top seven bits are kept. For example, 200 has msb 7, shift 1 and top
    // 100, which gives bucket 128 + 0 + 36 = 164.
    const int msb = 63 - std::countl_zero(value);
    const int shift = msb - 6;
    const auto top = static_cast<int>(value >> shift);
    return 128 + (shift - 1) * 64 + (top - 64);
}

std::uint64_t LatencyHistogram::value_of(int bucket) {
    if (bucket < 128) {
        return static_cast<std::uint64_t>(bucket);
    }
    const int shift = (bucket - 128) / 64 + 1;
    const std::uint64_t top = static_cast<std::uint64_t>((bucket - 128) % 64 + 64);
    // Middle of the bucket's range.
    return (top << shift) + ((std::uint64_t{1} << shift) >> 1);
}

void LatencyHistogram::add(std::int64_t value_ns) {
    if (value_ns < 0) {
        ++negative_;
        return;
    }
    if (count_ == 0) {
        min_ = max_ = value_ns;
    } else {
        min_ = std::min(min_, value_ns);
        max_ = std::max(max_, value_ns);
    }
    ++count_;
    sum_ += value_ns;
    ++buckets_[static_cast<std::size_t>(bucket_of(static_cast<std::uint64_t>(value_ns)))];
}

void LatencyHistogram::clear() { *this = LatencyHistogram{}; }

std::int64_t LatencyHistogram::quantile(double fraction) const {
    if (count_ == 0) {
        return 0;
    }
    const auto wanted = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count_)));
    // Rank of the wanted sample, never below the first: 0.5 of 3 samples asks for the 2nd.
    const std::uint64_t target = std::clamp<std::uint64_t>(wanted, 1, count_);
    std::uint64_t seen = 0;
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        seen += buckets_[static_cast<std::size_t>(bucket)];
        if (seen >= target) {
            const auto value = static_cast<std::int64_t>(value_of(bucket));
            // A bucket's midpoint can lie past the samples seen, so it is kept within the exact
            // min and max.
            return std::clamp(value, min_, max_);
        }
    }
    return max_;
}

}  // namespace velmora::bench
