#pragma once
// What the benchmarks print their figures with.

#include <string>
#include <vector>

double median(std::vector<double> values);
// Prints "<bench>: skipped: <reason>" and gives the exit status of a skip (0).
int skipBenchmark(const char *bench, const std::string &reason);
