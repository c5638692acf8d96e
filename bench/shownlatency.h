// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPair>

#include <vector>

#include "measure.h"

// A frame number read from a screenshot, and when (ms since the epoch,
// when the pixels had come back).
struct Sighting
{
    qint64 atMs = 0;
    int number = -1;
};

struct ShownLatency
{
    // Over the screenshots: the newest frame sent by then less the frame shown.
    double framesBehindMedian = NotMeasured;
    double framesBehindP99 = NotMeasured;
    // Over the frames shown: from the camera's send to the first screenshot showing it.
    double millisecondsMedian = NotMeasured;
    double millisecondsP99 = NotMeasured;
    int screenshots = 0;
    int readable = 0;   // screenshots with a frame number
    int framesSeen = 0; // different frames shown
    double screenshotIntervalMs = NotMeasured;
};

// The camera's send times (frame number, ms since the epoch) against what
// the screenshots showed.
ShownLatency shownLatency(const std::vector<Sighting> &sightings, const QList<QPair<int, qint64>> &sent);
