// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A server program run in the foreground for one test, listening on a
// loopback port; ended with SIGTERM (then SIGKILL) when it goes.
class ServerProcess
{
public:
    ServerProcess();
    ~ServerProcess();

    // Starts the program and waits until 127.0.0.1:port accepts connections.
    bool start(const QString &program, const QStringList &arguments, quint16 port);
    QString error() const { return lastError; }

    // Lets the unprivileged user that a server started as root works as read
    // the folder and the files in it.
    static bool openToWorkers(const QString &folder);

private:
    QProcess process;
    QString lastError;
};
