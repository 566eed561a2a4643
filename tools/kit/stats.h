// Error statistics of a run: nearest-rank minimum, median, 99th percentile
// and maximum. Pure.
#ifndef SUBOUT_KIT_STATS_H
#define SUBOUT_KIT_STATS_H

#include <stddef.h>

#include <vector>

namespace kit {

struct ErrorStats {
    size_t n = 0;
    double min = 0, median = 0, p99 = 0, max = 0;
};

// The value of rank ceil(q * n) (at least 1) of the sorted values; 0 if none.
double Percentile(std::vector<double> values, double q);

ErrorStats ComputeStats(std::vector<double> values);

}  // namespace kit

#endif
