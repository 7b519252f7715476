#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include "protocol.h"
#include "veskLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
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

// The value at fraction q (0..1) of the sorted values, by nearest rank.
inline double quantile(const std::vector<double> &sorted, double q)
{
    if (sorted.empty())
        return 0;
    const size_t i = size_t(q * double(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

struct Stats
{
    double median;
    double p99;
    double max;
};

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return quantile(v, 0.5);
}

inline Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {quantile(v, 0.5), quantile(v, 0.99), v.empty() ? 0 : v.back()};
}

// How the sides of a comparison share the run. The machines these run on are
// shared, and their speed drifts by tens of percent within seconds; timing one
// block after another measures the drift as much as the code. So every side
// makes a short round of calls in turn, the order is reversed from one round
// to the next, and a ratio is taken within each round, where the sides saw
// nearly the same machine.
struct Rounds
{
    int rounds = 40;
    int callsPerRound = 250;
    int warmUpCalls = 200; // each side, untimed, before the first round
    int settleCalls = 0; // each side, untimed, at the start of each of its rounds
};

// One side of a comparison: `call` makes one request and waits for its answer,
// false stops the run. `begin` and `end`, where set, run untimed around each of
// the side's rounds (a side that must close its port for the next one to open).
struct Side
{
    std::string name;
    std::function<bool()> call;
    std::function<bool()> begin;
    std::function<void()> end;
    // A side that lives in another process makes each round there and hands
    // back the round's times.
    std::function<bool(int untimed, int timed, std::vector<double> &times)> remote;

    std::vector<double> times; // every timed call, microseconds
    std::vector<double> roundMedians; // one per round
    std::vector<double> roundP99s; // one per round
};

inline Side makeSide(std::string name, std::function<bool()> call)
{
    Side side;
    side.name = std::move(name);
    side.call = std::move(call);
    return side;
}

namespace detail {

inline void record(Side &side, std::vector<double> round)
{
    if (round.empty())
        return;
    side.times.insert(side.times.end(), round.begin(), round.end());
    std::sort(round.begin(), round.end());
    side.roundMedians.push_back(quantile(round, 0.5));
    side.roundP99s.push_back(quantile(round, 0.99));
}

// One round of a side: begin, `untimed` calls, `timed` calls, end.
inline bool runRound(Side &side, int untimed, int timed)
{
    if (side.remote) {
        std::vector<double> round;
        if (!side.remote(untimed, timed, round)) {
            std::fprintf(stderr, "%s: a round failed\n", side.name.c_str());
            return false;
        }
        record(side, std::move(round));
        return true;
    }
    if (side.begin && !side.begin()) {
        std::fprintf(stderr, "%s: could not start a round\n", side.name.c_str());
        return false;
    }
    std::vector<double> round;
    round.reserve(size_t(timed));
    bool ok = true;
    for (int i = 0; ok && i < untimed + timed; ++i) {
        const auto start = Clock::now();
        ok = side.call();
        if (ok && i >= untimed)
            round.push_back(usSince(start));
    }
    if (side.end)
        side.end();
    if (!ok) {
        std::fprintf(stderr, "%s: a call failed\n", side.name.c_str());
        return false;
    }
    record(side, std::move(round));
    return true;
}

} // namespace detail

// Runs the sides in alternating rounds; sides[0] is the floor the others are
// compared with. False when a side failed (said on stderr).
inline bool interleave(std::vector<Side> &sides, const Rounds &r)
{
    for (Side &side : sides) {
        if (!detail::runRound(side, r.warmUpCalls, 0))
            return false;
    }
    for (int round = 0; round < r.rounds; ++round) {
        const bool forward = round % 2 == 0;
        for (size_t k = 0; k < sides.size(); ++k) {
            Side &side = sides[forward ? k : sides.size() - 1 - k];
            if (!detail::runRound(side, r.settleCalls, r.callsPerRound))
                return false;
        }
    }
    return true;
}

// A subject against the floor, from the ratios taken round by round: the
// median with its quartiles, and the median of the rounds' p99 ratios. A burst
// of load that stalls a few calls spoils the p99 of one or two rounds, where
// over all calls it would decide the p99 of the whole run.
struct Ratio
{
    double median;
    double q1;
    double q3;
    double p99;
};

inline std::vector<double> roundRatios(
    const std::vector<double> &floor, const std::vector<double> &subject)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(floor.size(), subject.size()); ++i)
        ratios.push_back(subject[i] / floor[i]);
    std::sort(ratios.begin(), ratios.end());
    return ratios;
}

inline Ratio ratio(const Side &floor, const Side &subject)
{
    const std::vector<double> medians = roundRatios(floor.roundMedians, subject.roundMedians);
    const std::vector<double> p99s = roundRatios(floor.roundP99s, subject.roundP99s);
    return {quantile(medians, 0.5), quantile(medians, 0.25), quantile(medians, 0.75),
        quantile(p99s, 0.5)};
}

// Each side's figures over all its calls, then each subject's ratios to the
// floor (sides[0]); `targets` ends each ratio line, e.g. "targets <= 1.50".
inline void printComparison(
    const char *title, const std::vector<Side> &sides, const Rounds &r, const char *targets)
{
    std::printf("%s: %d rounds of %d calls each side, order reversed every round\n", title,
        r.rounds, r.callsPerRound);
    std::printf("%-22s %10s %10s   (over all calls)\n", "", "median", "p99");
    for (size_t k = 0; k < sides.size(); ++k) {
        const Stats s = stats(sides[k].times);
        std::printf("%-22s %7.1f us %7.1f us\n", (sides[k].name + ":").c_str(), s.median, s.p99);
        if (k == 0)
            continue;
        const Ratio q = ratio(sides[0], sides[k]);
        std::printf("  ratio to the floor:  median %.2f x (IQR %.2f-%.2f), p99 %.2f x   "
                    "(medians over rounds; %s)\n",
            q.median, q.q1, q.q3, q.p99, targets);
    }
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
