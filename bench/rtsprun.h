// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>

#include <vector>

#include "measure.h"
#include "windowrun.h"

class PrivateDisplay;

// A program showing the RTSP test camera's H.264 stream in a window, for a
// fixed time at the camera's pace.
struct RtspRunSetup
{
    WindowRunSetup paced;  // rate, warm-up, time and work folder; its frames are not used
    QSize size {320, 240};
    // Screenshots of the picture all through the measured time, for the
    // frame shown against the frame sent.
    bool watchLatency = false;
};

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

struct RtspRunResult
{
    WindowRunResult window;
    ShownLatency latency;
};

// The camera's send times (frame number, ms since the epoch) against what
// the screenshots showed.
ShownLatency shownLatency(const std::vector<Sighting> &sightings, const QList<QPair<int, qint64>> &sent);

// The monitor program, the rtsp:// URL typed into its address field.
RtspRunResult runMonitorOnRtsp(const PrivateDisplay &display, const RtspRunSetup &setup);

// ffplay -an -fflags nobuffer -flags low_delay -rtsp_transport tcp URL, at
// -x 320 -y 240 for frames larger than that.
RtspRunResult runFfplayOnRtsp(const PrivateDisplay &display, const RtspRunSetup &setup);
