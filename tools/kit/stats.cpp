/*
 * Computes nearest-rank percentiles by sorting a private copy of the values, so the caller's
 * vector keeps its order.
 */
#include "stats.h"

#include <math.h>

#include <algorithm>

namespace kit {

namespace {

double RankOfSorted(const std::vector<double> &sorted, double q) {
    // Ranks count from 1 and indexes from 0: five values and q 0.5 give ceil(2.5) = 3, so index 2.
    // sorted must not be empty, or size() - 1 wraps around.
    size_t r = static_cast<size_t>(ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, r == 0 ? 0 : r - 1)];
}

}  // namespace

double Percentile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return RankOfSorted(values, q);
}

ErrorStats ComputeStats(std::vector<double> values) {
    ErrorStats s;
    s.n = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    s.median = RankOfSorted(values, 0.5);
    s.p99 = RankOfSorted(values, 0.99);
    return s;
}

}  // namespace kit
