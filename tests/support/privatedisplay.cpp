// SPDX-License-Identifier: MIT
#include "privatedisplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <xcb/xcb.h>

#include "commandrunner.h"

namespace {
// One deadline of this length covers reading the display number and waiting for the first client,
// counted from when waitForStarted returns; waitForStarted itself gets its own 30 s.
constexpr int StartTimeoutMs = 30000;
constexpr int StopTimeoutMs = 10000;
constexpr int PollMs = 20;
// log() returns at most this many bytes from the end of xvfb.log.
constexpr qint64 LogTail = 2000;

// Makes a real X connection and drops it at once. xcb_connect returns a connection object even
// when it fails, which is why the error is read from it and it is disconnected in either case.
bool acceptsClient(const QString &display)
{
    xcb_connection_t *connection = xcb_connect(display.toLatin1().constData(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}
} // namespace

PrivateDisplay::PrivateDisplay()
{
    // -displayfd: Xvfb picks a free display and writes its number to stdout.
    // -noreset: when the last client leaves, the server does not reset, which
    // would drop the connections of the clients still being set up.
    process.setProgram(QStringLiteral("Xvfb"));
    // "-displayfd 1" makes Xvfb write its display number to standard output, which start() reads
    // as one line. "-nolisten tcp" leaves only local connections, on a 1024x768 screen of depth
    // 24.
    process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // Only standard error goes to the file, where log() reads it; standard output stays a pipe for
    // the display number.
    process.setStandardErrorFile(work.filePath(QStringLiteral("xvfb.log")));
    // The server ends with this process, however that ends.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

PrivateDisplay::~PrivateDisplay()
{
    // Stops the server, waiting up to StopTimeoutMs.
    endProcess(process, StopTimeoutMs);
}

bool PrivateDisplay::start()
{
    // The work folder holds the log, the runtime folder and the bus path that environment() hands
    // out.
    if (!work.isValid())
        return fail(QStringLiteral("no temporary folder: ") + work.errorString());
    // Checked before starting, so that the error names the missing program rather than giving
    // QProcess's generic failure.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return fail(QStringLiteral("Xvfb is not installed (scripts/install-deps.sh installs it)"));
    process.start();
    if (!process.waitForStarted(StartTimeoutMs))
        return fail(QStringLiteral("Xvfb did not start: ") + process.errorString());
    // Shared by both waits below, so the display number and the first client together get at most
    // 30 s.
    const QDeadlineTimer deadline(StartTimeoutMs);
    // Polls in 20 ms steps until a whole line has arrived, the server has ended, or the deadline
    // has passed.
    while (!process.canReadLine() && isRunning(process) && !deadline.hasExpired())
        process.waitForReadyRead(PollMs);
    // When Xvfb writes "5\n", number is "5" and the display becomes ":5". If the loop ended
    // without a line, this is empty and start fails.
    const QByteArray number = process.readLine().trimmed();
    if (number.isEmpty())
        return fail(QStringLiteral("Xvfb did not report its display"));
    displayName = u':' + QString::fromLatin1(number);
    // A reported number does not yet mean that clients are accepted, so this tries a real
    // connection every 20 ms. It gives up if the server ends or the shared deadline passes.
    while (!acceptsClient(displayName)) {
        if (!isRunning(process) || deadline.hasExpired())
            return fail(QStringLiteral("no client could connect to display %1").arg(displayName));
        QThread::msleep(PollMs);
    }
    return true;
}

QProcessEnvironment PrivateDisplay::environment() const
{
    // Built on this process's whole environment, so PATH and the rest still reach the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), displayName);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Runtime files of programs on this display stay in the work folder, which goes with this
    // object.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
    // Points the bus at a path in the work folder that nothing here creates, so a program finds no
    // session bus instead of the desktop's.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + work.filePath(QStringLiteral("no-session-bus")));
    // Without this, Qt could still choose a Wayland session found in the environment.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

void PrivateDisplay::enter() const
{
    // Copies the same values into this process, so that it and the programs it starts agree on the
    // display.
    const QProcessEnvironment environment = this->environment();
    for (const char *name : {"DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        qputenv(name, environment.value(QLatin1String(name)).toLocal8Bit());
    qunsetenv("WAYLAND_DISPLAY");
}

bool PrivateDisplay::isThisProcessDisplay() const
{
    // True only after a successful start, when Qt actually chose xcb and DISPLAY names this
    // server. Calling enter() after the QGuiApplication was made leaves the platform as it was.
    return !displayName.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb")
        && qEnvironmentVariable("DISPLAY") == displayName;
}

bool PrivateDisplay::kill()
{
    // Returns false when there is no server left to kill.
    if (process.state() == QProcess::NotRunning)
        return false;
    // SIGKILL gives the server no chance to clean up, as with a crash.
    process.kill();
    return process.waitForFinished(StopTimeoutMs);
}

QString PrivateDisplay::error() const
{
    const QString said = log();
    // The log is appended only when Xvfb wrote something.
    return said.isEmpty() ? lastError : lastError + QStringLiteral("; Xvfb said: ") + said;
}

QString PrivateDisplay::log() const
{
    QFile file(work.filePath(QStringLiteral("xvfb.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // From a 5000-byte log, only bytes 3000 to 4999 are read.
    if (file.size() > LogTail)
        file.seek(file.size() - LogTail);
    return QString::fromLocal8Bit(file.readAll()).trimmed();
}

bool PrivateDisplay::fail(const QString &what)
{
    // Returns false, so that callers can write "return fail(...)".
    lastError = what;
    return false;
}
