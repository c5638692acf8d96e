// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

// The waits before the tries to connect again after a lost stream: 1, 2, 4,
// 8, 16 and 30 s, then 30 s each, from 1 s again once a picture came back.
class ReconnectionSchedule
{
public:
    static constexpr std::chrono::seconds First{1};
    static constexpr std::chrono::seconds Longest{30};

    // The wait before the next try; each call moves on.
    std::chrono::seconds nextWait();
    void reset() { tries = 0; }

private:
    int tries = 0;
};
