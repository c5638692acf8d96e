// SPDX-License-Identifier: MIT
#include "serverprocess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

namespace {
constexpr int StartTimeoutMs = 15000;
constexpr int StopTimeoutMs = 10000;

bool acceptsConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = probe.waitForConnected(1000);
    probe.abort();
    return connected;
}

// Servers live in sbin, which a user's PATH may leave out.
QString findServerProgram(const QString &program)
{
    // PATH first; the sbin folders are tried only when PATH has no such program.
    const QString inPath = QStandardPaths::findExecutable(program);
    if (!inPath.isEmpty())
        return inPath;
    return QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}
}

ServerProcess::ServerProcess()
{
    // Standard output and standard error come through one channel, so start()'s error message
    // holds both.
    process.setProcessChannelMode(QProcess::MergedChannels);
}

ServerProcess::~ServerProcess()
{
    // Nothing to stop when the server never started or has already ended.
    if (process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first with up to 10 s to exit, then SIGKILL with another 10 s.
    process.terminate();
    if (!process.waitForFinished(StopTimeoutMs)) {
        process.kill();
        process.waitForFinished(StopTimeoutMs);
    }
}

bool ServerProcess::start(const QString &program, const QStringList &arguments, quint16 port)
{
    const QString path = findServerProgram(program);
    if (path.isEmpty()) {
        lastError = program + QStringLiteral(" is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    process.start(path, arguments);
    if (!process.waitForStarted(StartTimeoutMs)) {
        lastError = program + QStringLiteral(" did not start: ") + process.errorString();
        return false;
    }
    // The server reads end of file on its standard input at once.
    process.closeWriteChannel();
    // qWaitFor keeps processing events between polls and stops as soon as the server ends or the
    // port accepts, or after 15 s.
    const bool ready = QTest::qWaitFor([&] {
        return process.state() == QProcess::NotRunning || acceptsConnections(port);
    }, StartTimeoutMs);
    // An exited server is a failure even if the port answered, since the port may belong to
    // another program. The message carries all of its output.
    if (!ready || process.state() == QProcess::NotRunning) {
        lastError = QStringLiteral("%1 did not listen on 127.0.0.1:%2; it said: %3")
                        .arg(program)
                        .arg(port)
                        .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool ServerProcess::openToWorkers(const QString &folder)
{
    // Files get 0644 and the folder 0755, so others can list and read but not write.
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                        | QFile::ReadOther;
    const QFile::Permissions searchable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    if (!QFile::setPermissions(folder, searchable))
        return false;
    // Covers only the plain files directly in the folder: hidden files and subfolders keep their
    // permissions. It stops at the first failure.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    for (const QString &file : files) {
        if (!QFile::setPermissions(QDir(folder).filePath(file), readable))
            return false;
    }
    return true;
}
