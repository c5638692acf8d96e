// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QWindow>

#include "commandrunner.h"

class PrivateDisplay;

// The monitor program in its window on a private X server, driven as a
// person drives it: pointer and keyboard (xdotool) on the form's widgets,
// found by their object names ("connect", "record", "lineEdit", ...), and
// watched through screenshots.
class MonitorWindow
{
public:
    // The program runs in this folder, where its recordings land, on the
    // display. On a display that is not this process's own, the window is
    // driven but cannot be watched, and typed text is not read back.
    MonitorWindow(const QString &workingDirectory, const PrivateDisplay &display);
    ~MonitorWindow();

    MonitorWindow(const MonitorWindow &) = delete;
    MonitorWindow &operator=(const MonitorWindow &) = delete;

    // Variables added to the program's environment, such as a library to
    // preload; before start().
    void addEnvironment(const QProcessEnvironment &variables);
    // Starts the program and waits until its window is on the screen.
    bool start();
    // A click in the middle of the widget.
    bool click(const QString &widget);
    // Replaces the text of a line edit and reads it back through the clipboard.
    bool enterText(const QString &field, const QString &text);
    // The camera's address and port, checked before anything connects.
    bool enterAddress(const QString &host, quint16 port);
    // Moves the pointer off the window, so that no widget shows it hovering.
    bool leave();
    // Clicks the line edit, empties it and types the text key by key, as a
    // person does; nothing is read back.
    bool typeInto(const QString &field, const QString &text);
    // Presses the keys (xdotool's names: "Down", "Return") in turn.
    bool pressKeys(const QStringList &keys);
    // The program's windows on the screen: the main window, and popups such
    // as a completion list.
    int visibleWindows();

    QImage screenshot() const;
    // The 320x240 picture shown in the video label, lined up with the
    // camera's frame: pixel (0, 0) of the frame is pixel (0, 0) here.
    QImage picture() const;
    QImage statusArea() const;
    // Where picture() lies in the window.
    static QRect pictureArea();
    // The X window's id, in decimal; empty until it is shown.
    QString windowIdentifier() const { return windowId; }

    // Sends the program a signal, as `kill -SIGNAL` does.
    bool sendSignal(int signalNumber);
    // Waits for the program to end; false when it does not end in time or crashes.
    bool waitForExit(int *exitCode);
    // Presses 关闭 and waits for the program to exit with 0.
    bool close();
    // Waits for the program to end by a signal; false when it does not.
    bool waitForKilled();
    bool isRunning();
    qint64 processId() const { return process.processId(); }
    // Everything the program wrote to stdout and stderr so far.
    QString output();
    QString error() const { return lastError; }

private:
    bool xdotool(const QStringList &arguments);
    bool focus();
    bool isPainted() const;
    QString clipboardText();
    void refreshServerTime();
    bool fail(const QString &what);

    const PrivateDisplay &display;
    QProcess process;
    QWindow timeSource;
    int timeRequests = 0;
    bool started = false;
    QString windowId;
    QString outputSoFar;
    QString lastError;
};
