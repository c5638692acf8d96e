// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "measure.h"

// One stream from the in-process camera into a real window, as the user
// drives it: type 127.0.0.1 and the port (the window's socket), or the stream
// URL (Qt's HTTP client), press connect (and record, when asked).
struct ViewerRunSetup
{
    std::vector<QByteArray> frames;  // marked frames (markedJpegFrames), sent in turn
    int count = 0;                   // frames to send; fewer than frames.size() are ever in flight
    double framesPerSecond = 0;      // 0: as fast as the socket takes them
    bool recording = false;
    bool throughUrl = false;         // the address field gets the stream URL, fetched by the HTTP client
    QString workFolder;              // where recordings go
    int memorySampleInterval = 0;    // resident memory noted every so many frames (0: not)
    int timeoutMilliseconds = 60000;
};

struct ViewerRunResult
{
    bool complete = false;      // the last frame shown, in time
    int shown = 0;              // with recording off, only the newest frame of each delivery
    double framesPerSecond = NotMeasured;   // frames received, from the first shown to the last
    double cpuMillisecondsPerFrame = NotMeasured;  // per frame received
    double latencyMedian = NotMeasured;     // last byte written to pixmap set, milliseconds
    double latencyP99 = NotMeasured;
    std::vector<double> latencies;          // of every frame shown, milliseconds
    qint64 residentStartKiB = -1;
    std::vector<qint64> residentSamplesKiB;  // after every interval of frames
    qint64 residentEndKiB = -1;
    qint64 peakResidentKiB = -1;
    qint64 recordingBytes = -1;
    QString problem;
};

ViewerRunResult runViewer(const ViewerRunSetup &setup);

// Two runs of the same setup as one: latency over the frames of both, rates
// and CPU their mean, memory the second's.
ViewerRunResult combinedRuns(const ViewerRunResult &first, const ViewerRunResult &second);
