// SPDX-License-Identifier: MIT
#include "monitorwindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QtCore/qtestsupport_core.h>

#include <csignal>

#include "privatedisplay.h"
#include "windowform.h"

namespace {
// Used for the start, the window's appearance and its painting, each waited for separately.
constexpr int WindowTimeoutMs = 20000;
constexpr int ClipboardTimeoutMs = 5000;
constexpr int ExitTimeoutMs = 15000;
// enterText types again, up to this many times, while the text read back differs.
constexpr int TypingAttempts = 3;
constexpr int XdotoolTimeoutMs = 10000;
const QString Xdotool = QStringLiteral("xdotool");
// Put on the clipboard before a copy; while it is still there, the copy has not arrived.
const QString ClipboardSentinel = QStringLiteral("<not copied>");
}

MonitorWindow::MonitorWindow(const QString &workingDirectory, const PrivateDisplay &display)
    : display(display)
{
    QProcessEnvironment environment = display.environment();
    // The window's discovery probes stay on loopback, unless told otherwise.
    if (!environment.contains(QStringLiteral("MONITOR_DISCOVERY_INTERFACES")))
        environment.insert(QStringLiteral("MONITOR_DISCOVERY_INTERFACES"), QStringLiteral("lo"));
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral(MONITOR_PROGRAM));
    process.setWorkingDirectory(workingDirectory);
    // One channel, so output() gives standard output and standard error interleaved as they were
    // written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A native window of this process, never shown, whose title refreshServerTime changes.
    timeSource.create();
}

MonitorWindow::~MonitorWindow()
{
    // Terminates the program if it still runs, and kills it if it does not end in time.
    endProcess(process, ExitTimeoutMs);
}

void MonitorWindow::addEnvironment(const QProcessEnvironment &variables)
{
    QProcessEnvironment environment = process.processEnvironment();
    // Same-named variables are replaced; the environment takes effect only at the next start().
    environment.insert(variables);
    process.setProcessEnvironment(environment);
}

bool MonitorWindow::start()
{
    process.start();
    if (!process.waitForStarted(WindowTimeoutMs))
        return fail(QStringLiteral("monitor did not start: ") + process.errorString());
    // From here on, fail() reports whether the program has ended.
    started = true;
    // Only visible windows of this process whose title is exactly the form's; the title is escaped
    // so its characters match literally.
    const QStringList search{QStringLiteral("search"), QStringLiteral("--all"),
                             QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(process.processId()), QStringLiteral("--name"),
                             u'^' + QRegularExpression::escape(formTitle()) + u'$'};
    const bool shown = QTest::qWaitFor([&] {
        // A program that died ends the wait early; windowId stays empty and the failure below
        // reports it.
        if (process.state() == QProcess::NotRunning)
            return true;
        const CommandResult found = runCommand(Xdotool, search, XdotoolTimeoutMs, display.environment());
        const QList<QByteArray> ids = found.output.trimmed().split('\n');
        // Exactly one match is taken; none or several keep the polling going.
        if (found.succeeded() && ids.size() == 1)
            windowId = QString::fromLatin1(ids.first());
        return !windowId.isEmpty();
    }, WindowTimeoutMs);
    if (!shown || windowId.isEmpty()) {
        return fail(QStringLiteral("the window \"%1\" did not appear on %2; monitor said: %3")
                        .arg(formTitle(), display.name(), output()));
    }
    // Mapped is not yet painted: wait for the borders of the two labels.
    if (display.isThisProcessDisplay() && !QTest::qWaitFor([this] { return isPainted(); }, WindowTimeoutMs))
        return fail(QStringLiteral("the window was not painted"));
    // Ends by giving the window the keyboard focus, on which the start's success depends.
    return focus();
}

bool MonitorWindow::isPainted() const
{
    const QImage window = screenshot();
    const QImage rendered = windowAtStart();
    // Two points of the screenshot, the Image label's top-left and the status label's
    // bottom-right, must match windowAtStart().
    const QPoint corners[] = {formGeometry(QStringLiteral("Image")).topLeft(),
                              formGeometry(QStringLiteral("statuslabel")).bottomRight()};
    for (const QPoint &corner : corners) {
        if (window.pixel(corner) != rendered.pixel(corner))
            return false;
    }
    return true;
}

bool MonitorWindow::xdotool(const QStringList &arguments)
{
    const CommandResult result = runCommand(Xdotool, arguments, XdotoolTimeoutMs, display.environment());
    // fail() records the command and what it said, and returns false.
    return result.succeeded() || fail(result.describe());
}

// Without a window manager nobody gives the window the keyboard focus.
bool MonitorWindow::focus()
{
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId});
}

bool MonitorWindow::click(const QString &widget)
{
    // The coordinates are relative to the window, since --window is given.
    const QPoint centre = formGeometry(widget).center();
    // The X server handles the motion before the press; no need to wait in between.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                    QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
                    QStringLiteral("1")});
}

// Qt stamps its clipboard requests with the last X server time it has seen,
// and the owner of a selection refuses requests older than its ownership. A
// process without input events sees no time go by; a property change on a
// window of its own brings it a fresh one.
void MonitorWindow::refreshServerTime()
{
    // The counter makes each title new, so every call is a real property change.
    timeSource.setTitle(QString::number(++timeRequests));
}

QString MonitorWindow::clipboardText()
{
    // A fresh server time comes first, or the clipboard's owner may refuse the request.
    refreshServerTime();
    return QGuiApplication::clipboard()->text();
}

bool MonitorWindow::enterText(const QString &field, const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    QString copied;
    for (int attempt = 0; attempt < TypingAttempts; ++attempt) {
        // Each attempt refocuses and clicks again, since the focus may have moved since the last
        // one.
        if (!focus() || !click(field))
            return false;
        // ctrl+a and BackSpace empty the field, --clearmodifiers releases any held modifier so the
        // keys arrive plain, and there are 20 ms between typed keys.
        if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                      QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")})
            || !xdotool({QStringLiteral("type"), QStringLiteral("--clearmodifiers"),
                         QStringLiteral("--delay"), QStringLiteral("20"), text}))
            return false;
        // Another display's clipboard cannot be read from here, so the text is taken as typed.
        if (!display.isThisProcessDisplay())
            return true;
        // Owning the clipboard first, so that only a new copy can change it.
        const bool owned = QTest::qWaitFor([&] {
            // setText is repeated, with a fresh server time each try, until Qt reports owning the
            // clipboard.
            refreshServerTime();
            clipboard->setText(ClipboardSentinel);
            return clipboard->ownsClipboard();
        }, ClipboardTimeoutMs);
        if (!owned)
            return fail(QStringLiteral("cannot take the clipboard"));
        // Selects all and copies, so the clipboard gets exactly what the field holds.
        if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                      QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}))
            return false;
        const bool wasCopied = QTest::qWaitFor([&] {
            copied = clipboardText();
            // An unchanged sentinel or an empty text means the copy has not arrived yet.
            return copied != ClipboardSentinel && !copied.isEmpty();
        }, ClipboardTimeoutMs);
        // A timeout or a different text leads to another attempt.
        if (wasCopied && copied == text)
            return true;
    }
    // The message shows the last text read back.
    return fail(QStringLiteral("typed \"%1\" into %2 but it holds \"%3\"").arg(text, field, copied));
}

bool MonitorWindow::typeInto(const QString &field, const QString &text)
{
    // Like enterText's typing, but slower, with 50 ms between keys and no read-back.
    return focus() && click(field)
        && xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a"),
                    QStringLiteral("BackSpace")})
        && xdotool({QStringLiteral("type"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
                    QStringLiteral("50"), text});
}

bool MonitorWindow::pressKeys(const QStringList &keys)
{
    for (const QString &key : keys) {
        if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key}))
            return false;
    }
    return true;
}

int MonitorWindow::visibleWindows()
{
    const CommandResult found = runCommand(Xdotool,
                                           {QStringLiteral("search"), QStringLiteral("--all"),
                                            QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                            QString::number(process.processId())},
                                           XdotoolTimeoutMs, display.environment());
    const QByteArray ids = found.output.trimmed();
    // The ids come one per line: two ids count 2, and no output counts 0.
    return ids.isEmpty() ? 0 : int(ids.count('\n')) + 1;
}

bool MonitorWindow::enterAddress(const QString &host, quint16 port)
{
    return enterText(QStringLiteral("lineEdit"), host) && enterText(QStringLiteral("port"), QString::number(port));
}

bool MonitorWindow::leave()
{
    // 50 pixels right of and below the form's bottom-right corner, in window coordinates.
    const QPoint outside = formGeometry(QStringLiteral("Widget")).bottomRight() + QPoint(50, 50);
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                    QString::number(outside.x()), QString::number(outside.y())});
}

QImage MonitorWindow::screenshot() const
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // The decimal id is parsed back to the X window id; RGB32 makes the pixels comparable with
    // other RGB32 images.
    return screen->grabWindow(windowId.toULongLong()).toImage().convertToFormat(QImage::Format_RGB32);
}

QRect MonitorWindow::pictureArea()
{
    // Inside the label's 1-pixel border the frame is drawn left-aligned, from
    // x 1, and centred in the 238 rows there, from y 0. The border hides its
    // top row, its two last rows and its two last columns.
    return formGeometry(QStringLiteral("Image")).translated(1, 0);
}

QImage MonitorWindow::picture() const
{
    return screenshot().copy(pictureArea());
}

QImage MonitorWindow::statusArea() const
{
    return screenshot().copy(formGeometry(QStringLiteral("statuslabel")));
}

bool MonitorWindow::waitForExit(int *exitCode)
{
    // Fails when the program does not end within 15 seconds.
    if (!process.waitForFinished(ExitTimeoutMs))
        return fail(QStringLiteral("monitor did not exit"));
    // Only a normal exit reaches the exit code; a crash fails with the program's output.
    if (process.exitStatus() != QProcess::NormalExit)
        return fail(QStringLiteral("monitor crashed; it said: ") + output());
    *exitCode = process.exitCode();
    return true;
}

bool MonitorWindow::close()
{
    int exitCode = -1;
    // Clicking pushButton must end the program; exitCode stays -1 when it does not.
    if (!click(QStringLiteral("pushButton")) || !waitForExit(&exitCode))
        return false;
    if (exitCode != 0)
        return fail(QStringLiteral("monitor exited with %1; it said: ").arg(exitCode) + output());
    return true;
}

bool MonitorWindow::sendSignal(int signalNumber)
{
    // Only a running program gets the signal, and a kill() that fails is reported as well.
    if (process.state() != QProcess::Running || ::kill(pid_t(process.processId()), signalNumber) != 0)
        return fail(QStringLiteral("cannot send signal %1 to monitor").arg(signalNumber));
    return true;
}

bool MonitorWindow::waitForKilled()
{
    // QProcess reports CrashExit for a program ended by a signal, so a normal exit fails here.
    if (!process.waitForFinished(ExitTimeoutMs) || process.exitStatus() != QProcess::CrashExit)
        return fail(QStringLiteral("monitor was not killed; it said: ") + output());
    return true;
}

bool MonitorWindow::isRunning()
{
    return ::isRunning(process);
}

QString MonitorWindow::output()
{
    // What waits in the pipe too, not only what the event loop has read.
    while (process.state() == QProcess::Running && process.waitForReadyRead(0)) {
    }
    // The loop above moves what is in the pipe into QProcess's buffer without an event loop;
    // readAll consumes that buffer, so what is read is kept for later calls.
    outputSoFar += QString::fromLocal8Bit(process.readAll());
    return outputSoFar;
}

// Every failure says what the program and the X server said too.
bool MonitorWindow::fail(const QString &what)
{
    lastError = what;
    // Only once start() has run; before that, not running says nothing.
    if (started && !::isRunning(process))
        lastError += QStringLiteral("\nmonitor has ended (exit status %1, code %2)")
                         .arg(process.exitStatus())
                         .arg(process.exitCode());
    // output() refreshes outputSoFar first; a message that already holds all of it, as start's
    // does, does not get it twice.
    if (!output().isEmpty() && !what.contains(outputSoFar))
        lastError += QStringLiteral("\nmonitor said: ") + outputSoFar;
    // The X server's log is added when it has anything.
    const QString said = display.log();
    if (!said.isEmpty())
        lastError += QStringLiteral("\nXvfb on %1 said: %2").arg(display.name(), said);
    return false;
}
