// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// An X server (Xvfb) of its owner's own, on a display it picks itself, for
// the programs the owner starts there, or for the owner itself.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();

    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    // Starts the server and waits until a client can connect to it.
    bool start();
    // ":N", for DISPLAY; empty until started.
    QString name() const { return displayName; }
    // For a program on this display: DISPLAY, Qt on xcb, a private
    // XDG_RUNTIME_DIR, and no session bus of anyone's desktop.
    QProcessEnvironment environment() const;
    // Puts this process on the display; before its QGuiApplication is made.
    void enter() const;
    // Whether this process shows its windows on this display.
    bool isThisProcessDisplay() const;
    // Kills the server, as a crash ends it.
    bool kill();
    // What went wrong, with what Xvfb said.
    QString error() const;
    // What Xvfb has written to its standard error so far.
    QString log() const;

private:
    bool fail(const QString &what);

    QProcess process;
    QTemporaryDir work;
    QString displayName;
    QString lastError;
};
