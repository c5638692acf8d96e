// SPDX-License-Identifier: MIT
#include "rtsprun.h"

#include <QDateTime>
#include <QRegularExpression>

#include <thread>

#include "commandrunner.h"
#include "framemarks.h"
#include "monitorwindow.h"
#include "privatedisplay.h"
#include "rtsptestcamera.h"
#include "windowgrab.h"

namespace {
constexpr int ConnectMilliseconds = 5000;
constexpr int WindowMilliseconds = 20000;
constexpr int ScreenshotPauseMilliseconds = 4;
const QString FfplayTitle = QStringLiteral("monitor_bench ffplay");

// Only the problem is set; the latency figures stay NotMeasured.
RtspRunResult failedRun(const QString &problem)
{
    RtspRunResult result;
    result.window.problem = problem;
    return result;
}

QStringList cameraArguments(const RtspRunSetup &setup)
{
    // The size becomes "WxH", for example "320x240", and the rate comes from the paced setup.
    return {QStringLiteral("--codec"), QStringLiteral("h264"), QStringLiteral("--size"),
            QStringLiteral("%1x%2").arg(setup.size.width()).arg(setup.size.height()), QStringLiteral("--fps"),
            QString::number(setup.paced.framesPerSecond), QStringLiteral("--log-frames")};
}

// Screenshots of the area of the window, one after the other with a short
// pause, for the given time.
std::function<void(double)> watchWindow(const WindowGrabber &grabber, const QString &windowId, const QRect &area,
                                        std::vector<Sighting> *sightings)
{
    // Holds the grabber by reference, so the grabber must outlive the returned function; here it
    // is a local that lasts through measureShowing.
    return [&grabber, windowId, area, sightings](double seconds) {
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            const QImage picture = grabber.grab(windowId, area);
            // The time is read after grab returns. A null picture is stored as -1, which counts as
            // a screenshot but is never read.
            sightings->push_back({QDateTime::currentMSecsSinceEpoch(),
                                  picture.isNull() ? -1 : readFrameNumber(picture)});
            std::this_thread::sleep_for(std::chrono::milliseconds(ScreenshotPauseMilliseconds));
        }
    };
}

// Measures the program showing the camera's stream, watching its window
// when the setup asks for it.
RtspRunResult measureOnRtsp(qint64 pid, const std::function<bool()> &isRunning, RtspTestCamera &camera,
                            const PrivateDisplay &display, const QString &windowId, const QRect &area,
                            const RtspRunSetup &setup)
{
    RtspRunResult result;
    const WindowGrabber grabber(display.name());
    // The X connection matters only when screenshots are taken.
    if (setup.watchLatency && !grabber.isConnected())
        return failedRun(QStringLiteral("cannot connect to the X server %1 for screenshots").arg(display.name()));
    std::vector<Sighting> sightings;
    // The frame count comes from the camera's list of sent frames. Without latency watching an
    // empty function is passed, so no screenshots are taken.
    result.window = measureShowing(
        pid, isRunning, [&camera] { return int(camera.framesSent().size()); }, setup.paced,
        setup.watchLatency ? watchWindow(grabber, windowId, area, &sightings) : std::function<void(double)>());
    // Latency is worked out only when the run itself succeeded; if no screenshot could be read,
    // the run is marked as a problem.
    if (setup.watchLatency && result.window.problem.isEmpty()) {
        result.latency = shownLatency(sightings, camera.framesSent());
        if (result.latency.readable == 0)
            result.window.problem = QStringLiteral("no frame number could be read in %1 screenshots")
                                        .arg(result.latency.screenshots);
    }
    return result;
}

QString ffplayWindow(const PrivateDisplay &display, QProcess &ffplay)
{
    QString windowId;
    waitFor([&] {
        // The anchored, escaped title matches only a window named exactly FfplayTitle.
        const CommandResult found = runCommand(
            QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             u'^' + QRegularExpression::escape(FfplayTitle) + u'$'},
            WindowMilliseconds, display.environment());
        const QList<QByteArray> ids = found.output.trimmed().split('\n');
        // Only a single match is taken; none or several means searching again.
        if (found.succeeded() && ids.size() == 1)
            windowId = QString::fromLatin1(ids.first());
        // The wait also ends when ffplay has exited, which leaves windowId empty, as a timeout
        // does.
        return !windowId.isEmpty() || !isRunning(ffplay);
    }, WindowMilliseconds);
    return windowId;
}
}

RtspRunResult runMonitorOnRtsp(const PrivateDisplay &display, const RtspRunSetup &setup)
{
    RtspTestCamera camera;
    if (!camera.start(cameraArguments(setup)))
        return failedRun(camera.error());
    MonitorWindow monitor(setup.paced.workFolder, display);
    if (!monitor.start())
        return failedRun(QStringLiteral("the monitor window did not appear: ") + monitor.error());
    // Typing into a fresh window is retried: nothing reads the field back here.
    bool connected = false;
    // Up to three attempts. Each one types the URL, clicks connect and waits 5 s for the camera to
    // see a connection, and the && skips the later steps once one fails.
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
        connected = monitor.enterText(QStringLiteral("lineEdit"), camera.url())
            && monitor.click(QStringLiteral("connect"))
            && waitFor([&] { return camera.connections() > 0; }, ConnectMilliseconds);
    }
    if (!connected)
        return failedRun(QStringLiteral("the monitor did not connect: ") + monitor.error());
    // The monitor's own window and fixed picture area are watched.
    return measureOnRtsp(monitor.processId(), [&] { return monitor.isRunning(); }, camera, display,
                         monitor.windowIdentifier(), MonitorWindow::pictureArea(), setup);
}

RtspRunResult runFfplayOnRtsp(const PrivateDisplay &display, const RtspRunSetup &setup)
{
    RtspTestCamera camera;
    if (!camera.start(cameraArguments(setup)))
        return failedRun(camera.error());
    QStringList arguments {QStringLiteral("-an"), QStringLiteral("-fflags"), QStringLiteral("nobuffer"),
                           QStringLiteral("-flags"), QStringLiteral("low_delay"), QStringLiteral("-rtsp_transport"),
                           QStringLiteral("tcp"), QStringLiteral("-window_title"), FfplayTitle};
    const QSize shown(320, 240);
    // Only streams wider than 320 are scaled to 320x240, so the grab area at (0,0) of that size
    // covers the picture.
    if (setup.size.width() > shown.width())
        arguments << QStringLiteral("-x") << QString::number(shown.width()) << QStringLiteral("-y")
                  << QString::number(shown.height());
    arguments << camera.url();
    QProcess ffplay;
    // waitFor also returns true when ffplay exits, so the last isRunning check tells an exit apart
    // from a connection.
    if (!startFfplay(ffplay, display, arguments)
        || !waitFor([&] { return camera.connections() > 0 || !isRunning(ffplay); }, WindowMilliseconds)
        || !isRunning(ffplay)) {
        endProcess(ffplay);
        return failedRun(QStringLiteral("ffplay did not connect"));
    }
    // The window is looked up only for latency; otherwise the id stays empty.
    const QString windowId = setup.watchLatency ? ffplayWindow(display, ffplay) : QString();
    if (setup.watchLatency && windowId.isEmpty()) {
        endProcess(ffplay);
        return failedRun(QStringLiteral("ffplay's window did not appear"));
    }
    const RtspRunResult result = measureOnRtsp(ffplay.processId(), [&] { return isRunning(ffplay); }, camera,
                                               display, windowId, QRect(QPoint(0, 0), shown), setup);
    // ffplay is ended after the measurement on this path as on the failure paths.
    endProcess(ffplay);
    return result;
}
