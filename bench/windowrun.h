#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <vector>

#include "measure.h"

// A private X server (Xvfb) for the life of the object.
class XServer
{
public:
    XServer();
    ~XServer();

    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // ":N" once the server accepts connections; empty, with problem() set, when none could start.
    QString display() const { return displayName; }
    QString problem() const { return failure; }
    // A 0700 folder for the clients' XDG_RUNTIME_DIR.
    QString runtimeFolder() const { return runtime.path(); }

private:
    QProcess process;
    QTemporaryDir runtime;
    QString displayName;
    QString failure;
};

// One program showing the camera's stream in a window on the X server, for
// a fixed time at the camera's pace.
struct WindowRunSetup
{
    std::vector<QByteArray> frames;  // sent in turn
    double framesPerSecond = 20.0;
    double warmUpSeconds = 2.0;      // after the connection, not measured
    double seconds = 10.0;           // measured
    bool recording = false;          // monitor only
    QString workFolder;              // where monitor's recordings go
};

struct WindowRunResult
{
    double cpuMillisecondsPerFrame = NotMeasured;  // all threads of the program, per frame the camera sent
    double pageFaultsPerFrame = NotMeasured;        // minor faults: memory handed back and faulted in again
    qint64 pssKiB = -1;                             // proportional set size at the end
    int frames = 0;                                 // sent while measured
    QString problem;
};

// The monitor program (QT_QPA_PLATFORM=xcb), driven with xdotool: host,
// port, (record,) connect.
WindowRunResult runMonitorInWindow(const XServer &x, const QString &monitorProgram, const WindowRunSetup &setup);

// ffplay -an -f mpjpeg URL, SDL on X11.
WindowRunResult runFfplayInWindow(const XServer &x, const WindowRunSetup &setup);

// Whether the tools of the window runs are on the PATH; else what is missing.
QString missingWindowTools();
