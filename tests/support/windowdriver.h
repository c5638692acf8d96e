// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>
#include <QString>
#include <QTcpServer>

#include "window/widget.h"

class QLabel;
class QPushButton;
class QTcpSocket;

// The window as main() shows it, driven through its children as a user
// drives it.
class WindowDriver
{
public:
    WindowDriver();

    void setHost(const QString &text);
    void setPort(const QString &text);
    void setPort(quint16 port);
    // Aims the window at 127.0.0.1 and the port, then presses 连接.
    void connectTo(quint16 port);
    // A mouse click on the named button.
    void click(const char *button);

    QString status() const;
    QLabel *imageLabel() const;
    QPixmap picture() const;

    Widget window;
};

// The window aimed at a server of its own on 127.0.0.1.
class LoopbackWindow : public WindowDriver
{
public:
    LoopbackWindow();

    // The server side of the window's next connection, or null.
    QTcpSocket *waitForClient();
    // How many connections the window has opened and the test not yet taken,
    // without waiting to see that no more come: a connection of the test's
    // own, opened after them, arrives after them all.
    int connectionsSoFar();

    QTcpServer server;
};
