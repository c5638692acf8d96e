// SPDX-License-Identifier: MIT
#include "stream/reconnectionschedule.h"

#include <algorithm>

std::chrono::seconds ReconnectionSchedule::nextWait()
{
    // 2^5 s = 32 s is already past the longest wait.
    const int doublings = std::min(tries, 5);
    ++tries;
    return std::min(First * (1 << doublings), Longest);
}
