// SPDX-License-Identifier: MIT
#include "windowrun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <functional>
#include <thread>

#include "commandrunner.h"
#include "monitorwindow.h"
#include "privatedisplay.h"
#include "streamserver.h"

namespace {
// Time allowed for a program to start, a stream to warm up, and ffplay to connect.
constexpr int StartMilliseconds = 20000;
const QString NoCamera = QStringLiteral("the camera could not listen on 127.0.0.1");

WindowRunResult failedRun(const QString &problem)
{
    WindowRunResult result;
    result.problem = problem;
    return result;
}

// Qt's HTTP client reads the socket in a thread of this name (truncated to 15 bytes).
const QByteArray HttpClientThread = QByteArrayLiteral("QNetworkAccessM");

struct CpuSeconds
{
    double process = 0;     // every thread
    double httpClient = 0;  // the HTTP client's thread
};

// CPU time of the threads of a process, in seconds, from the scheduler's
// nanosecond counts.
CpuSeconds processCpuSeconds(qint64 pid)
{
    CpuSeconds total;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        const double seconds = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
        total.process += seconds;
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == HttpClientThread)
            total.httpClient += seconds;
    }
    return total;
}

// Minor page faults of the whole process so far: memory mapped anew and touched.
qint64 minorFaults(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses: state is the 3rd, minflt the 10th.
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(7).toLongLong();
}

// The proportional set size in kB from the Pss line, or −1 when the file or the line is missing.
qint64 pssKiB(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}

// The condition is checked before any sleep, so one that already holds returns at once. The
// deadline is checked only after a failed check.
bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

WindowRunResult measureShowing(qint64 pid, const std::function<bool()> &isRunning,
                               const std::function<int()> &framesSent, const WindowRunSetup &setup,
                               const std::function<void(double seconds)> &meanwhile)
{
    WindowRunResult result;
    // The target is the frames already sent plus the warm-up's share; 2 s at 20 fps adds 40. The
    // wait also ends when the program stops, and the isRunning check then reports that.
    const int warmUpFrames = framesSent() + int(setup.warmUpSeconds * setup.framesPerSecond);
    if (!waitFor([&] { return framesSent() >= warmUpFrames || !isRunning(); }, StartMilliseconds) || !isRunning()) {
        result.problem = QStringLiteral("the stream did not start");
        return result;
    }
    // Baselines are taken after the warm-up, so only the measured seconds count.
    const int framesBefore = framesSent();
    const CpuSeconds cpuBefore = processCpuSeconds(pid);
    const qint64 faultsBefore = minorFaults(pid);
    if (meanwhile)
        meanwhile(setup.seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(setup.seconds));
    const CpuSeconds cpuAfter = processCpuSeconds(pid);
    const qint64 faultsAfter = minorFaults(pid);
    // Frames are those the camera began to send during the measured time.
    result.frames = framesSent() - framesBefore;
    result.pssKiB = pssKiB(pid);
    if (!isRunning()) {
        result.problem = QStringLiteral("the program ended during the run");
        return result;
    }
    // With no frames, the per-frame figures stay NotMeasured.
    if (result.frames > 0) {
        result.cpuMillisecondsPerFrame = (cpuAfter.process - cpuBefore.process) * 1000.0 / result.frames;
        result.httpClientMillisecondsPerFrame = (cpuAfter.httpClient - cpuBefore.httpClient) * 1000.0 / result.frames;
        result.pageFaultsPerFrame = double(faultsAfter - faultsBefore) / result.frames;
    }
    return result;
}

bool startFfplay(QProcess &ffplay, const PrivateDisplay &display, const QStringList &arguments)
{
    // The private display's environment, with SDL set to X11. Output is discarded, so pipes left
    // unread cannot fill up.
    QProcessEnvironment environment = display.environment();
    environment.insert(QStringLiteral("SDL_VIDEODRIVER"), QStringLiteral("x11"));
    ffplay.setProcessEnvironment(environment);
    ffplay.setStandardOutputFile(QProcess::nullDevice());
    ffplay.setStandardErrorFile(QProcess::nullDevice());
    ffplay.start(QStringLiteral("ffplay"), arguments);
    return ffplay.waitForStarted(StartMilliseconds);
}

WindowRunResult combinedRuns(const WindowRunResult &first, const WindowRunResult &second)
{
    // The first run's problem wins, then the second's. A zero frame total returns the second run,
    // which avoids dividing by zero.
    if (!first.problem.isEmpty())
        return first;
    if (!second.problem.isEmpty() || first.frames + second.frames == 0)
        return second;
    const auto perFrame = [&](double WindowRunResult::*figure) {
        // Means weighted by frames. For example, 2 ms over 100 frames and 4 ms over 300 frames
        // give (200 + 1200) / 400 = 3.5 ms.
        return (first.*figure * first.frames + second.*figure * second.frames) / (first.frames + second.frames);
    };
    WindowRunResult both = second;
    both.cpuMillisecondsPerFrame = perFrame(&WindowRunResult::cpuMillisecondsPerFrame);
    both.httpClientMillisecondsPerFrame = perFrame(&WindowRunResult::httpClientMillisecondsPerFrame);
    both.pageFaultsPerFrame = perFrame(&WindowRunResult::pageFaultsPerFrame);
    both.frames = first.frames + second.frames;
    return both;
}

// Empty when Xvfb, xdotool and ffplay are all on the PATH.
QString missingWindowTools()
{
    QStringList missing;
    for (const QString &tool : {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("ffplay")}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    return missing.join(QStringLiteral(", "));
}

WindowRunResult runMonitorInWindow(const PrivateDisplay &display, const WindowRunSetup &setup)
{
    // A limit of −1 makes the camera send until the client leaves; the run is bounded by time
    // instead.
    StreamServer server(setup.frames, -1, setup.framesPerSecond);
    if (!server.start())
        return failedRun(NoCamera);
    MonitorWindow monitor(setup.workFolder, display);
    if (!monitor.start())
        return failedRun(QStringLiteral("the monitor window did not appear: ") + monitor.error());
    // Typing into a fresh window is retried: nothing reads the fields back here.
    bool connected = false;
    // Up to three attempts. Short-circuiting skips the rest of an attempt after a failed step, and
    // the next attempt starts again with the address. Record is clicked on the first attempt only,
    // and each attempt waits up to 3 s for the camera to see a client.
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
        connected = monitor.enterAddress(setup.throughUrl ? server.streamUrl() : QStringLiteral("127.0.0.1"),
                                         server.port())
            && (!setup.recording || attempt > 0 || monitor.click(QStringLiteral("record")))
            && monitor.click(QStringLiteral("connect"))
            && waitFor([&] { return server.clientConnected(); }, 3000);
    }
    if (!connected)
        return failedRun(QStringLiteral("the monitor did not connect: ") + monitor.error());
    const WindowRunResult result = measureShowing(
        monitor.processId(), [&] { return monitor.isRunning(); }, [&] { return server.framesBegun(); }, setup);
    server.finish();
    return result;
}

WindowRunResult runFfplayInWindow(const PrivateDisplay &display, const WindowRunSetup &setup)
{
    StreamServer server(setup.frames, -1, setup.framesPerSecond);
    if (!server.start())
        return failedRun(NoCamera);
    QProcess ffplay;
    // −an turns audio off and −f mpjpeg reads the multipart JPEG stream. If ffplay fails to start
    // or connect, it is ended before returning.
    if (!startFfplay(ffplay, display, {QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("mpjpeg"),
                                       server.streamUrl()})
        || !waitFor([&] { return server.clientConnected(); }, StartMilliseconds)) {
        endProcess(ffplay);
        return failedRun(QStringLiteral("ffplay did not connect"));
    }
    const WindowRunResult result = measureShowing(
        ffplay.processId(), [&] { return isRunning(ffplay); }, [&] { return server.framesBegun(); }, setup);
    // ffplay is ended before the camera is finished.
    endProcess(ffplay);
    server.finish();
    return result;
}
