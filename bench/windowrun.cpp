#include "windowrun.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <signal.h>

#include <functional>
#include <thread>

#include "streamserver.h"

namespace {
constexpr int StartMilliseconds = 20000;

// CPU time of every thread of a process, in seconds, from the scheduler's
// nanosecond counts.
double processCpuSeconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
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

bool running(QProcess &program)
{
    return !program.waitForFinished(0) && program.state() == QProcess::Running;
}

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

QProcessEnvironment clientEnvironment(const XServer &x)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), x.display());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), x.runtimeFolder());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("SDL_VIDEODRIVER"), QStringLiteral("x11"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

bool xdotool(const XServer &x, const QStringList &arguments, QString *output = nullptr)
{
    QProcess tool;
    tool.setProcessEnvironment(clientEnvironment(x));
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(StartMilliseconds) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    return true;
}

// Measures a program that is showing the stream: CPU and frames over the
// measured time, memory at its end.
WindowRunResult measure(QProcess &program, const StreamServer &server, const WindowRunSetup &setup)
{
    WindowRunResult result;
    const qint64 pid = program.processId();
    const int warmUpFrames = server.framesBegun() + int(setup.warmUpSeconds * setup.framesPerSecond);
    if (!waitFor([&] { return server.framesBegun() >= warmUpFrames || !running(program); }, StartMilliseconds)
        || !running(program)) {
        result.problem = QStringLiteral("the stream did not start");
        return result;
    }
    const int framesBefore = server.framesBegun();
    const double cpuBefore = processCpuSeconds(pid);
    const qint64 faultsBefore = minorFaults(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(setup.seconds));
    const double cpuAfter = processCpuSeconds(pid);
    const qint64 faultsAfter = minorFaults(pid);
    result.frames = server.framesBegun() - framesBefore;
    result.pssKiB = pssKiB(pid);
    if (!running(program)) {
        result.problem = QStringLiteral("the program ended during the run");
        return result;
    }
    if (result.frames > 0) {
        result.cpuMillisecondsPerFrame = (cpuAfter - cpuBefore) * 1000.0 / result.frames;
        result.pageFaultsPerFrame = double(faultsAfter - faultsBefore) / result.frames;
    }
    return result;
}

void stop(QProcess &program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

// Types the text into the line edit at the point (window coordinates).
bool enter(const XServer &x, const QString &window, const QPoint &field, const QString &text)
{
    return xdotool(x, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(field.x()),
                       QString::number(field.y()), QStringLiteral("click"), QStringLiteral("1"),
                       QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("type"),
                       QStringLiteral("--delay"), QStringLiteral("20"), text});
}

bool click(const XServer &x, const QString &window, const QPoint &button)
{
    return xdotool(x, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(button.x()),
                       QString::number(button.y()), QStringLiteral("click"), QStringLiteral("1")});
}
}

XServer::XServer()
{
    if (!runtime.isValid()) {
        failure = QStringLiteral("no temporary folder");
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        failure = QStringLiteral("Xvfb is not installed");
        return;
    }
    // -displayfd 1: the server picks a free display and prints its number once it accepts connections.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!process.waitForStarted(StartMilliseconds)) {
        failure = QStringLiteral("Xvfb did not start: ") + process.errorString();
        return;
    }
    while (!process.canReadLine() && process.state() == QProcess::Running && process.waitForReadyRead(StartMilliseconds)) {
    }
    const QByteArray number = process.readLine().trimmed();
    if (number.isEmpty()) {
        failure = QStringLiteral("Xvfb gave no display");
        return;
    }
    displayName = QStringLiteral(":") + QString::fromLatin1(number);
}

XServer::~XServer()
{
    stop(process);
}

QString missingWindowTools()
{
    QStringList missing;
    for (const QString &tool : {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("ffplay")}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    return missing.join(QStringLiteral(", "));
}

WindowRunResult runMonitorInWindow(const XServer &x, const QString &monitorProgram, const WindowRunSetup &setup)
{
    WindowRunResult result;
    StreamServer server(setup.frames, -1, setup.framesPerSecond);
    if (!server.start()) {
        result.problem = QStringLiteral("the camera could not listen on 127.0.0.1");
        return result;
    }
    QProcess monitor;
    monitor.setProcessEnvironment(clientEnvironment(x));
    monitor.setWorkingDirectory(setup.workFolder);
    monitor.setStandardOutputFile(QProcess::nullDevice());
    monitor.setStandardErrorFile(QProcess::nullDevice());
    monitor.start(monitorProgram, {});
    QString window;
    // Mapped, then focused: without a window manager nobody gives it the keyboard.
    const bool shown = monitor.waitForStarted(StartMilliseconds)
        && xdotool(x, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--pid"), QString::number(monitor.processId()), QStringLiteral("--name"),
                       QStringLiteral("^Monitor_tarnwick$")}, &window)
        && xdotool(x, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.section(u'\n', 0, 0)});
    window = window.section(u'\n', 0, 0);
    if (!shown) {
        result.problem = QStringLiteral("the monitor window did not appear");
        stop(monitor);
        return result;
    }
    // The form's fixed places: host field, port field, record and connect buttons.
    bool connected = false;
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
        connected = enter(x, window, QPoint(226, 20), QStringLiteral("127.0.0.1"))
            && enter(x, window, QPoint(310, 20), QString::number(server.port()))
            && (!setup.recording || attempt > 0 || click(x, window, QPoint(47, 51)))
            && click(x, window, QPoint(47, 21))
            && waitFor([&] { return server.clientConnected(); }, 3000);
    }
    if (!connected) {
        result.problem = QStringLiteral("the monitor did not connect");
        stop(monitor);
        return result;
    }
    result = measure(monitor, server, setup);
    stop(monitor);
    server.finish();
    return result;
}

WindowRunResult runFfplayInWindow(const XServer &x, const WindowRunSetup &setup)
{
    WindowRunResult result;
    StreamServer server(setup.frames, -1, setup.framesPerSecond);
    if (!server.start()) {
        result.problem = QStringLiteral("the camera could not listen on 127.0.0.1");
        return result;
    }
    QProcess ffplay;
    ffplay.setProcessEnvironment(clientEnvironment(x));
    ffplay.setStandardOutputFile(QProcess::nullDevice());
    ffplay.setStandardErrorFile(QProcess::nullDevice());
    ffplay.start(QStringLiteral("ffplay"),
                 {QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("mpjpeg"),
                  QStringLiteral("http://127.0.0.1:%1/?action=stream").arg(server.port())});
    if (!ffplay.waitForStarted(StartMilliseconds) || !waitFor([&] { return server.clientConnected(); }, StartMilliseconds)) {
        result.problem = QStringLiteral("ffplay did not connect");
        stop(ffplay);
        return result;
    }
    result = measure(ffplay, server, setup);
    stop(ffplay);
    server.finish();
    return result;
}
