#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include "protocol.h"
#include "veskLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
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

// The floor, the library and how far the library stays above the floor.
inline void printRoundTrips(const char *floorName, const Stats &raw, const Stats &lib)
{
    std::printf("%-18smedian %8.1f us   p99 %8.1f us\n", floorName, raw.median, raw.p99);
    std::printf("getHolePos:       median %8.1f us   p99 %8.1f us\n", lib.median, lib.p99);
    std::printf("ratio:            median %8.2f x    p99 %8.2f x   (targets <= 1.50, <= 2.00)\n",
        lib.median / raw.median, lib.p99 / raw.p99);
}

struct SilentCalls
{
    int32_t first; // what the first call gave
    double firstMs; // the first call, which waits for the device
    Stats nextMs; // the calls after it, which must stay short
};

// Position requests to a device that has stopped answering.
inline SilentCalls timeSilentCalls(DeviceHandle h, int count)
{
    auto start = Clock::now();
    const int32_t first = getHolePos(h);
    const double firstMs = usSince(start) / 1000;
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        start = Clock::now();
        getHolePos(h);
        times.push_back(usSince(start) / 1000);
    }
    return {first, firstMs, stats(times)};
}

} // namespace bench

#endif // BENCHSTATS_H
