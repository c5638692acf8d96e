// SPDX-License-Identifier: MIT
#pragma once

#include "cameraoptions.h"
#include "httpauthentication.h"

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTimer>

class FrameSource;

// Listens for clients and gives each one its own ClientSession. While the
// camera is down, as after a drop, it turns clients away.
class CameraServer : public QTcpServer
{
    Q_OBJECT

public:
    CameraServer(const CameraOptions &options, FrameSource &frames, QObject *parent = nullptr);

    bool listen();
    // "ADDRESS:PORT" of the listening socket, IPv6 addresses in brackets.
    QString endpoint() const;

    HttpAuthentication &authentication() { return auth; }
    // The number of the next frame a client gets, when numbers go on across connections.
    quint64 takeFrameNumber() { return ++framesNumbered; }
    // A session closed its connection on purpose (--drop-after).
    void connectionDropped();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void goDown();
    void comeUp();
    void log(const QString &message) const;

    const CameraOptions &options;
    FrameSource &frames;
    HttpAuthentication auth;
    quint64 framesNumbered = 0;

    QHostAddress boundAddress;
    quint16 boundPort = 0;
    bool down = false;
    QTimer downTimer;
    QTimer relistenTimer;
};
