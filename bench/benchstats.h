#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include "protocol.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

// Timing and summary figures shared by the library benchmarks.
namespace bench {

using Clock = std::chrono::steady_clock;

// A position request and its reply, as the library and the device send them.
constexpr size_t kRequestSize = vesk::kHeaderSize + vesk::kCrcSize;
constexpr size_t kReplySize = vesk::kHeaderSize + 2 + vesk::kCrcSize;

inline double usSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Stats
{
    double median;
    double p99;
    double max;
};

inline Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

} // namespace bench

#endif // BENCHSTATS_H
