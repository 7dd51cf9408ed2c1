// timing: the clock and the median the benchmark programs report by.
#ifndef QUARROW_BENCH_TIMING_H
#define QUARROW_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <vector>

// Seconds on the monotonic clock.
inline double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The median of v (the upper one of an even count), which a noisy machine
// moves less than the mean.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

#endif
