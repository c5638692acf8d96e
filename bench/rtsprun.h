// SPDX-License-Identifier: MIT
#pragma once

#include <QSize>
#include <QString>

#include "measure.h"

// One reader of an RTSP camera (rtspcam at 20 fps over TCP) for a while:
// how far the pictures it decodes lag behind the frames the camera sent
// (the camera logs when it hands each frame to its encoder; the picture's
// frame number says which one it is), and its CPU per picture.
struct RtspRunResult
{
    bool ok = false;
    int pictures = 0;
    double latencyMedianMs = NotMeasured;
    double latencyP99Ms = NotMeasured;
    double cpuMillisecondsPerPicture = NotMeasured;
    QString problem;
};

struct RtspRunSettings
{
    QString codec; // rtspcam's: h264, h265, mjpeg
    QSize size;
    double warmUpSeconds = 2.0;
    double seconds = 8.0;
};

// RtspStream in this process, pictures scaled to the display's size as the
// pipeline takes them; CPU of the whole process.
RtspRunResult runRtspStream(const RtspRunSettings &settings);

// ffmpeg -fflags nobuffer -flags low_delay -rtsp_transport tcp (each
// picture once: -fps_mode passthrough) on the same
// camera, its pictures scaled to the same size and written as BGR to a pipe
// that this process reads; CPU of ffmpeg.
RtspRunResult runFfmpegRtsp(const RtspRunSettings &settings);
