// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "measure.h"

class PrivateDisplay;

// One program showing the camera's stream in a window on the X server, for
// a fixed time at the camera's pace.
struct WindowRunSetup
{
    std::vector<QByteArray> frames;  // sent in turn
    double framesPerSecond = 20.0;
    double warmUpSeconds = 2.0;      // after the connection, not measured
    double seconds = 10.0;           // measured
    bool recording = false;          // monitor only
    bool throughUrl = false;         // monitor only: the stream URL in the address field, fetched by the HTTP client
    QString workFolder;              // where monitor's recordings go
};

struct WindowRunResult
{
    double cpuMillisecondsPerFrame = NotMeasured;  // all threads of the program, per frame the camera sent
    double httpClientMillisecondsPerFrame = NotMeasured;  // of which the thread of Qt's HTTP client
    double pageFaultsPerFrame = NotMeasured;        // minor faults: memory handed back and faulted in again
    qint64 pssKiB = -1;                             // proportional set size at the end
    int frames = 0;                                 // sent while measured
    QString problem;
};

// The monitor program (QT_QPA_PLATFORM=xcb), driven with xdotool: host and
// port, or http://127.0.0.1:PORT/?action=stream, (record,) connect.
WindowRunResult runMonitorInWindow(const PrivateDisplay &display, const WindowRunSetup &setup);

// ffplay -an -f mpjpeg URL, SDL on X11.
WindowRunResult runFfplayInWindow(const PrivateDisplay &display, const WindowRunSetup &setup);

// Measures a program that is showing a stream: after the warm-up, CPU and
// the frames the camera sent over setup.seconds, spent in meanwhile (asleep
// when empty); memory at the end.
WindowRunResult measureShowing(qint64 pid, const std::function<bool()> &isRunning,
                               const std::function<int()> &framesSent, const WindowRunSetup &setup,
                               const std::function<void(double seconds)> &meanwhile = {});

// Starts ffplay with these arguments in a window (SDL on X11) on the display.
bool startFfplay(QProcess &ffplay, const PrivateDisplay &display, const QStringList &arguments);

// Polls the condition every 20 ms until it holds; false after the time.
bool waitFor(const std::function<bool()> &condition, int milliseconds);

// Two runs of the same setup as one: the figures per frame over the frames
// of both, memory at the end of the second.
WindowRunResult combinedRuns(const WindowRunResult &first, const WindowRunResult &second);

// Whether the tools of the window runs are on the PATH; else what is missing.
QString missingWindowTools();
