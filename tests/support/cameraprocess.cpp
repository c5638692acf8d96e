// SPDX-License-Identifier: MIT
#include "cameraprocess.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QtCore/qtestsupport_core.h>

#include "commandrunner.h"

namespace {
constexpr int StartTimeoutMs = 20000;
constexpr int StopTimeoutMs = 10000;
constexpr int ProbeTimeoutMs = 1000;

bool acceptsConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = probe.waitForConnected(ProbeTimeoutMs);
    probe.abort();
    return connected;
}
} // namespace

// name opens every error message that fail builds.
CameraProcess::CameraProcess(const QString &name)
    : name(name)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
}

CameraProcess::~CameraProcess()
{
    endProcess(process, StopTimeoutMs);
}

bool CameraProcess::launch(const QString &program, const QStringList &arguments)
{
    process.start(program, arguments);
    if (!process.waitForStarted(StartTimeoutMs))
        return fail(QStringLiteral("did not start: ") + process.errorString());
    process.closeWriteChannel();
    return true;
}

// scanned marks how far output has been matched, so each complete line is tried once and a partial
// last line waits for its newline. The pattern's first capture is the port; scanning stops at the
// first match. A line "port 8080" matched by a pattern capturing \d+ sets listeningPort to 8080,
// while a capture of 0 leaves it 0 and scanning goes on. The wait also ends early if the process
// exits.
bool CameraProcess::waitForPortLine(const QRegularExpression &line)
{
    qsizetype scanned = 0;
    const bool ended = QTest::qWaitFor([&] {
        output();
        qsizetype end;
        while (listeningPort == 0 && (end = said.indexOf('\n', scanned)) >= 0) {
            const QRegularExpressionMatch match =
                line.match(QString::fromLocal8Bit(said.mid(scanned, end - scanned)).trimmed());
            if (match.hasMatch())
                listeningPort = quint16(match.captured(1).toUInt());
            scanned = end + 1;
        }
        return listeningPort != 0 || process.state() == QProcess::NotRunning;
    }, StartTimeoutMs);
    if (!ended || listeningPort == 0)
        return fail(QStringLiteral("did not report its port"));
    return true;
}

bool CameraProcess::waitForPort(quint16 port)
{
    const bool ended = QTest::qWaitFor([&] {
        return process.state() == QProcess::NotRunning || acceptsConnections(port);
    }, StartTimeoutMs);
    if (!ended || process.state() == QProcess::NotRunning)
        return fail(QStringLiteral("did not listen on port %1").arg(port));
    // listeningPort is set only once the port accepts a connection.
    listeningPort = port;
    return true;
}

// SIGTERM comes first so the process can quit by itself. If it needs a kill after the timeout, the
// stop still counts as failed, as do a crash or a nonzero exit code.
bool CameraProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return fail(QStringLiteral("was not running"));
    process.terminate();
    if (!process.waitForFinished(StopTimeoutMs)) {
        process.kill();
        process.waitForFinished(StopTimeoutMs);
        return fail(QStringLiteral("did not quit on SIGTERM"));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(QStringLiteral("ended with exit code %1").arg(process.exitCode()));
    return true;
}

// said keeps all output gathered across calls, and each call returns the whole of it.
QByteArray CameraProcess::output()
{
    // What waits in the pipe too, not only what the event loop has read.
    while (process.state() == QProcess::Running && process.waitForReadyRead(0)) {
    }
    said += process.readAll();
    return said;
}

bool CameraProcess::fail(const QString &what)
{
    // The message is made of the name, the arguments and the failure, then the last 2000 bytes of
    // the output.
    lastError = QStringLiteral("%1 %2 %3").arg(name, process.arguments().join(u' '), what);
    const QByteArray text = output().trimmed();
    if (!text.isEmpty())
        lastError += QStringLiteral("; it said: ") + QString::fromLocal8Bit(text.right(2000));
    return false;
}
