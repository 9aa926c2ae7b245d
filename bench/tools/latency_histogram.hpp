#pragma once

#include <array>
#include <cstdint>

namespace velmora::bench {

// Log-linear histogram of nanosecond values: 64 sub-buckets per power of two, so every
// reported quantile is within 1.6 % of the true sample; the minimum and maximum are exact.
class LatencyHistogram {
public:
    void add(std::int64_t value_ns);
    void clear();

    std::uint64_t count() const { return count_; }
    std::int64_t min() const { return count_ == 0 ? 0 : min_; }
    std::int64_t max() const { return count_ == 0 ? 0 : max_; }
    double mean() const { return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_); }
    // The histogram's own quantile, from its buckets rather than the samples: the smallest
    // bucket value at or below which `fraction` (0..1) of the samples lie.
    std::int64_t quantile(double fraction) const;
    // Samples below zero mean the clocks of writer and reader disagreed; counted, not binned.
    std::uint64_t negative() const { return negative_; }

private:
    static constexpr int BUCKETS = 128 + 57 * 64;
    static int bucket_of(std::uint64_t value);
    static std::uint64_t value_of(int bucket);

    std::array<std::uint64_t, BUCKETS> buckets_{};
    std::uint64_t count_ = 0;
    std::uint64_t negative_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
    __int128 sum_ = 0;
};

}  // namespace velmora::bench
