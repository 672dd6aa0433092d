/*
 * Median of benchmark figures, and the message and exit status of a skipped benchmark.
 */
#include "bench_report.h"

#include <algorithm>
#include <cstdio>

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Even counts average the two middle values, so {4,1,3,2} gives 2.5; an empty list gives 0.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int skipBenchmark(const char *bench, const std::string &reason)
{
    std::printf("%s: skipped: %s\n", bench, reason.c_str());
    return 0;
}
