#pragma once

#include <QProcess>
#include <QString>

// An X server (Xvfb) of one test's own, which the test may kill.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();

    // Starts the server and waits until it takes connections.
    bool start();
    // ":N", for DISPLAY.
    QString name() const { return displayName; }
    // Kills the server, as a crash of it would end it.
    bool kill();
    QString error() const { return lastError; }

private:
    QProcess process;
    QString displayName;
    QString lastError;
};
