// Monotonic deadlines for the library's bounded waits.
#ifndef VESK_DEADLINE_H
#define VESK_DEADLINE_H

#include <algorithm>
#include <chrono>

namespace vesk {

using Clock = std::chrono::steady_clock;

// A deadline ms milliseconds from now; a negative wait is no wait.
inline Clock::time_point deadlineIn(int ms)
{
    return Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
}

// The milliseconds left before a deadline, rounded up, so a wait never ends
// before its deadline; 0 once it has passed.
inline int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace vesk

#endif
