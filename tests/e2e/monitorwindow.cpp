/*
 * Starts the monitor as a child process on X, finds its one visible window by process id and title
 * with xdotool, and then drives it with xdotool pointer and key commands. start() must succeed
 * first, because it sets the window id that every later click, key and screenshot uses. On the
 * test's own display the class also watches the window: it grabs screenshots and reads typed text
 * back through the clipboard, which it takes over with the help of a hidden window of its own.
 * Each failing call stores its reason for error(), and output() gathers everything the program has
 * printed.
 */
#include "monitorwindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>

#include <csignal>


namespace {
constexpr int WindowTimeoutMs = 20000;
constexpr int ClipboardTimeoutMs = 5000;
constexpr int ExitTimeoutMs = 15000;
// enterText types a field again up to this many times while the text read back differs from the
// text typed.
constexpr int TypingAttempts = 3;
const QString Xdotool = QStringLiteral("xdotool");
// Put on the clipboard before ctrl+c. Reading anything else that is not empty proves that the
// monitor copied the field.
const QString ClipboardSentinel = QStringLiteral("<not copied>");
// Colour of the video and status labels' border pixels, which start() checks to learn that the
// window has been painted.
const QRgb LabelBorder = qRgb(0, 0, 110);
}

// Window coordinates; click() aims at the centre, for Connect (10 + 84) / 2 = 47 and (10 + 32) / 2
// = 21.
const QRect MonitorWindow::Connect(10, 10, 75, 23);
const QRect MonitorWindow::Stop(90, 10, 75, 23);
const QRect MonitorWindow::Host(170, 10, 113, 20);
const QRect MonitorWindow::Port(290, 10, 41, 20);
const QRect MonitorWindow::Record(10, 40, 75, 23);
const QRect MonitorWindow::StopRecord(90, 40, 75, 23);
const QRect MonitorWindow::Close(170, 39, 75, 23);
const QRect MonitorWindow::Help(250, 39, 75, 23);
const QRect MonitorWindow::Picture(10, 70, 320, 240);
const QRect MonitorWindow::Status(10, 315, 320, 20);

MonitorWindow::MonitorWindow(const QString &workingDirectory, const QString &display)
    : display(display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Forces the X platform plugin, so that xdotool and window grabs can reach the window; DISPLAY
    // is set only for another display, otherwise it is inherited.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!isOnOwnDisplay())
        environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral(MONITOR_PROGRAM));
    process.setWorkingDirectory(workingDirectory);
    // Merged, so output() returns stdout and stderr interleaved as the program wrote them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Creates the native X window without showing it; refreshServerTime() changes its title.
    timeSource.create();
}

MonitorWindow::~MonitorWindow()
{
    // A monitor still running when the test ends is killed, so no window stays behind for the next
    // test.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(ExitTimeoutMs);
    }
}

bool MonitorWindow::start()
{
    process.start();
    if (!process.waitForStarted(WindowTimeoutMs)) {
        lastError = QStringLiteral("monitor did not start: ") + process.errorString();
        return false;
    }
    const QStringList search{QStringLiteral("search"), QStringLiteral("--all"),
                             QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(process.processId()), QStringLiteral("--name"),
                             QStringLiteral("^Monitor_tarnwick$")};
    // An exited process also ends the wait, leaving windowId empty. A search that finds no window
    // or several keeps polling until exactly one id comes.
    const bool shown = QTest::qWaitFor([&] {
        if (process.state() == QProcess::NotRunning)
            return true;
        const CommandResult found = runXdotool(search);
        const QList<QByteArray> ids = found.output.trimmed().split('\n');
        if (found.succeeded() && ids.size() == 1)
            windowId = QString::fromLatin1(ids.first());
        return !windowId.isEmpty();
    }, WindowTimeoutMs);
    if (!shown || windowId.isEmpty()) {
        lastError = QStringLiteral("the window \"Monitor_tarnwick\" did not appear; monitor said: ")
                    + output();
        return false;
    }
    // Screenshots of another display cannot be taken, so the painting check is skipped there.
    if (!isOnOwnDisplay())
        return focus();
    // Mapped is not yet painted: wait for the borders of the two labels.
    const bool painted = QTest::qWaitFor([&] {
        const QImage window = screenshot();
        return window.pixel(Picture.topLeft()) == LabelBorder
            && window.pixel(Status.bottomRight()) == LabelBorder;
    }, WindowTimeoutMs);
    if (!painted) {
        lastError = QStringLiteral("the window was not painted");
        return false;
    }
    return focus();
}

CommandResult MonitorWindow::runXdotool(const QStringList &arguments) const
{
    if (isOnOwnDisplay())
        return runCommand(Xdotool, arguments);
    // env sets DISPLAY for xdotool alone and leaves this process's own environment untouched.
    return runCommand(QStringLiteral("env"), QStringList{QStringLiteral("DISPLAY=") + display, Xdotool} + arguments);
}

bool MonitorWindow::xdotool(const QStringList &arguments)
{
    const CommandResult result = runXdotool(arguments);
    if (!result.succeeded()) {
        lastError = result.describe();
        return false;
    }
    return true;
}

// Without a window manager nobody gives the window the keyboard focus.
bool MonitorWindow::focus()
{
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId});
}

bool MonitorWindow::click(const QRect &control)
{
    const QPoint centre = control.center();
    // The X server handles the motion before the press; no need to wait in between.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                    QString::number(centre.x()),
                    QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// Qt stamps its clipboard requests with the last X server time it has seen,
// and the owner of a selection refuses requests older than its ownership. A
// process without input events sees no time go by; a property change on a
// window of its own brings it a fresh one.
void MonitorWindow::refreshServerTime()
{
    // A new number each call, so the title really changes and the property change is sent.
    timeSource.setTitle(QString::number(++timeRequests));
}

QString MonitorWindow::clipboardText()
{
    refreshServerTime();
    return QGuiApplication::clipboard()->text();
}

bool MonitorWindow::enterText(const QRect &field, const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    QString copied;
    for (int attempt = 0; attempt < TypingAttempts; ++attempt) {
        if (!focus() || !click(field))
            return false;
        // ctrl+a then BackSpace empties the field first. --clearmodifiers releases any modifier
        // still held, so the keys arrive unmodified.
        if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                      QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")})
            || !xdotool({QStringLiteral("type"), QStringLiteral("--clearmodifiers"),
                         QStringLiteral("--delay"), QStringLiteral("20"), text}))
            return false;
        // On another display the text cannot be read back, so the first typing is taken as done.
        if (!isOnOwnDisplay())
            return true;
        // Owning the clipboard first, so that only a new copy can change it.
        const bool owned = QTest::qWaitFor([&] {
            refreshServerTime();
            clipboard->setText(ClipboardSentinel);
            return clipboard->ownsClipboard();
        }, ClipboardTimeoutMs);
        if (!owned) {
            lastError = QStringLiteral("cannot take the clipboard");
            return false;
        }
        if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                      QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}))
            return false;
        const bool wasCopied = QTest::qWaitFor([&] {
            copied = clipboardText();
            // An empty copy is not accepted; the wait goes on until the copied text arrives or
            // time runs out.
            return copied != ClipboardSentinel && !copied.isEmpty();
        }, ClipboardTimeoutMs);
        // A mismatch starts the loop again and retypes the text. After the last attempt the error
        // shows the final copied text, which may still be the sentinel.
        if (wasCopied && copied == text)
            return true;
    }
    lastError = QStringLiteral("typed \"%1\" but the field holds \"%2\"").arg(text, copied);
    return false;
}

bool MonitorWindow::enterAddress(const QString &host, quint16 port)
{
    // The port is typed only once the host has been entered and checked.
    return enterText(Host, host) && enterText(Port, QString::number(port));
}

QImage MonitorWindow::screenshot() const
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // The window is grabbed by its X id. Converting to RGB32 lets pixel() be compared with qRgb
    // values such as LabelBorder.
    return screen->grabWindow(windowId.toULongLong()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage MonitorWindow::picture() const
{
    // Inside the label's 1-pixel border the frame is drawn left-aligned, from
    // x 1, and centred in the 238 rows there, from y 0. The border hides its
    // top row, its two last rows and its two last columns.
    return screenshot().copy(Picture.translated(1, 0));
}

QImage MonitorWindow::statusArea() const
{
    return screenshot().copy(Status);
}

bool MonitorWindow::waitForExit(int *exitCode)
{
    if (!process.waitForFinished(ExitTimeoutMs)) {
        lastError = QStringLiteral("monitor did not exit");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        lastError = QStringLiteral("monitor crashed; it said: ") + output();
        return false;
    }
    *exitCode = process.exitCode();
    return true;
}

bool MonitorWindow::close()
{
    int exitCode = -1;
    if (!click(Close) || !waitForExit(&exitCode))
        return false;
    if (exitCode != 0) {
        lastError = QStringLiteral("monitor exited with %1; it said: ").arg(exitCode) + output();
        return false;
    }
    return true;
}

bool MonitorWindow::sendSignal(int signalNumber)
{
    // POSIX kill on the child's process id. It is attempted only while QProcess reports the
    // process running.
    if (process.state() != QProcess::Running || ::kill(pid_t(process.processId()), signalNumber) != 0) {
        lastError = QStringLiteral("cannot send signal %1 to monitor").arg(signalNumber);
        return false;
    }
    return true;
}

bool MonitorWindow::waitForKilled()
{
    // QProcess reports an end by signal as CrashExit, so a normal exit fails this check as well.
    if (!process.waitForFinished(ExitTimeoutMs) || process.exitStatus() != QProcess::CrashExit) {
        lastError = QStringLiteral("monitor was not killed; it said: ") + output();
        return false;
    }
    return true;
}

QString MonitorWindow::output()
{
    // readAll drains the channel, so the text is kept and each call returns everything printed so
    // far.
    outputSoFar += QString::fromLocal8Bit(process.readAll());
    return outputSoFar;
}
