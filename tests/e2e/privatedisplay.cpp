/*
 * Runs an Xvfb server of the test's own as a child process. The constructor sets its arguments,
 * start() launches it and reads the display number it prints, and kill() ends it, as the
 * destructor also does. name() holds a display only after start() has succeeded; after a failure
 * error() gives the reason.
 */
#include "privatedisplay.h"

#include <QTest>

namespace {
constexpr int StartTimeoutMs = 30000;
constexpr int StopTimeoutMs = 10000;
}

PrivateDisplay::PrivateDisplay()
{
    process.setProgram(QStringLiteral("Xvfb"));
    // Xvfb picks a free display and writes its number to stdout once it
    // takes connections.
    process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")});
}

PrivateDisplay::~PrivateDisplay()
{
    kill();
}

bool PrivateDisplay::start()
{
    process.start();
    if (!process.waitForStarted(StartTimeoutMs)) {
        lastError = QStringLiteral("Xvfb did not start: ") + process.errorString();
        return false;
    }
    // Waits for either a line on stdout or the end of the process, so a server that dies early
    // does not hold the test for the whole timeout.
    const bool ready = QTest::qWaitFor([this] {
        return process.canReadLine() || process.state() == QProcess::NotRunning;
    }, StartTimeoutMs);
    const QByteArray number = process.readLine().trimmed();
    // No line means Xvfb ended or timed out without reporting; the last 500 bytes of its stderr go
    // into the error.
    if (!ready || number.isEmpty()) {
        lastError = QStringLiteral("Xvfb did not report its display: ")
                    + QString::fromLocal8Bit(process.readAllStandardError().right(500));
        return false;
    }
    // When 5 is reported, the name becomes ":5".
    displayName = u':' + QString::fromLatin1(number);
    return true;
}

bool PrivateDisplay::kill()
{
    // Returns false when no server runs, as after a failed start or an earlier kill.
    if (process.state() == QProcess::NotRunning)
        return false;
    process.kill();
    return process.waitForFinished(StopTimeoutMs);
}
