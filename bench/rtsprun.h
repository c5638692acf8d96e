// SPDX-License-Identifier: MIT
#pragma once

#include <QSize>
#include <QString>

#include <vector>

#include "shownlatency.h"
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

struct RtspRunResult
{
    WindowRunResult window;
    ShownLatency latency;
};

// The monitor program, the rtsp:// URL typed into its address field.
RtspRunResult runMonitorOnRtsp(const PrivateDisplay &display, const RtspRunSetup &setup);

// ffplay -an -fflags nobuffer -flags low_delay -rtsp_transport tcp URL, at
// -x 320 -y 240 for frames larger than that.
RtspRunResult runFfplayOnRtsp(const PrivateDisplay &display, const RtspRunSetup &setup);
