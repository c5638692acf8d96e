// SPDX-License-Identifier: MIT
#include "testclock.h"

#include "recorder/videorecorder.h"

TestClock::TestClock(const QDateTime &start)
    : now(start)
{
    // The recorder asks this object for the time on each call, so advance() and set() take effect
    // at once.
    VideoRecorder::instance().setClock([this] { return now; });
}

TestClock::~TestClock()
{
    // Takes this object's clock out of the recorder before the object goes.
    VideoRecorder::instance().setClock({});
}
