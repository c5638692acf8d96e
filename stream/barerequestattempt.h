// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include "stream/framecutter.h"
#include "stream/streamattempt.h"

class QTcpSocket;

// The bare request "GET /?action=stream\n\n" on the window's socket, whose
// signals the window hands on. The images are cut out of the window's
// receive buffer.
//
// Servers with a standard HTTP parser refuse the request: before any image
// they answer with a status line that rejects the request's form (400, 405,
// 501, 505...), or close the connection without a byte. That is reported as
// refused(), for the HTTP client to ask once more. Any other error status
// (401, 404, 503...) ends the try. Of the reply only the status line in front
// of the stream is looked at, and only as far as its status code; nothing of
// a refused reply reaches the frame cutter.
class BareRequestAttempt : public StreamAttempt
{
    Q_OBJECT

public:
    BareRequestAttempt(QTcpSocket *socket, QByteArray &frameBuffer, const QString &host, quint16 port,
                       QObject *parent = nullptr);

    void start() override;
    void end() override;

    // The socket's connected(), readyRead() and errorOccurred().
    void sendRequest();
    void readSocket();
    void handleSocketError();

signals:
    // The server refused the bare request; reported from the event loop,
    // once the socket's own signals have run their course.
    void refused();

private:
    enum class State { Connecting, AwaitingReply, Streaming, Done };

    QByteArray streamBytes(const QByteArray &received);
    void refuse();
    void finish();

    QTcpSocket *const socket;
    FrameCutter cutter;
    const QString host;
    const quint16 port;
    State state = State::Connecting;
    QByteArray held;
};
