// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QTime>

#include <functional>

class MonitorWindow;

// What the video label showed while the test watched it.
struct Watched
{
    QList<int> numbers;   // frame numbers read, in order, repeats left out
    int unreadable = 0;   // pictures that were not a camera frame, once one was shown
    int unstamped = 0;    // frames without a time stamp from `since` through the screenshot
    QTime since = QTime::currentTime();
    int last() const { return numbers.isEmpty() ? -1 : numbers.last(); }
};

constexpr int StreamTimeoutMs = 30000;

// Takes screenshots of the picture until `enough` holds for the frame number
// shown (-1 for no camera frame) or the time is up.
bool watchPicture(const MonitorWindow &monitor, const std::function<bool(int)> &enough, Watched *watched,
                  int timeoutMs = StreamTimeoutMs);
