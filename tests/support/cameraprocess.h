// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class QRegularExpression;

// A test camera that runs as a child process on 127.0.0.1: started, waited
// for until it listens, and stopped, with what it said in every error.
class CameraProcess
{
public:
    virtual ~CameraProcess();

    quint16 port() const { return listeningPort; }
    // Asks it to quit, as a user's Ctrl+C does; true when it exits with 0.
    bool stop();
    QString error() const { return lastError; }
    // All it has written so far, standard output and error together.
    QByteArray output();

protected:
    explicit CameraProcess(const QString &name);

    bool launch(const QString &program, const QStringList &arguments);
    // Waits for the line of its output that names its port (the first capture).
    bool waitForPortLine(const QRegularExpression &line);
    // Waits until the port accepts a connection.
    bool waitForPort(quint16 port);
    bool fail(const QString &what);

    QProcess process;

private:
    QString name;
    QByteArray said;
    quint16 listeningPort = 0;
    QString lastError;
};
