// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include "stream/cameraaddress.h"
#include "stream/framecutter.h"
#include "stream/httpstream.h"
#include "stream/reconnectionschedule.h"

class QTcpSocket;

// The connection to the camera, as the user drives it, and the images it
// brings. It works the window's socket, whose signals the window hands on,
// and reports back by its signals alone.
//
// A plain host gets the bare request "GET /?action=stream\n\n" first.
// Servers with a standard HTTP parser refuse it: before any image they answer
// with a status line that rejects the request's form (400, 405, 501, 505...),
// or they close or reset the connection without a byte. Such a server is
// asked once more, by the HTTP client, for http://host:port/?action=stream;
// the status stays "connecting". A reply with an error status (401, 404,
// 503...) to either request, or a second refusal, ends the attempt as a
// socket error. Of the bare request's reply only the status line in front of
// the stream is looked at, and only as far as its status code; nothing of a
// refused reply reaches the frame cutter.
//
// A stream URL is fetched by the HTTP client alone (HttpStream).
//
// Once a connection has brought a picture, losing it (closed, reset, an
// error, or no byte for 10 s) makes the connection try again by itself, the
// same way, after the waits of ReconnectionSchedule, until 断开 or the end.
class StreamConnection : public QObject
{
    Q_OBJECT

public:
    enum class Status { Connecting, Stopped, SocketError, InvalidPort };
    Q_ENUM(Status)

    static constexpr std::chrono::seconds SilenceLimit{10};

    // Images are cut out of frameBuffer, which the connection empties and fills.
    StreamConnection(QTcpSocket *socket, QByteArray &frameBuffer, QObject *parent = nullptr);

    // Connects to the address and port typed. A retry or a wait under way
    // starts over; a plain host's connection that stands or is being made is kept.
    void open(const QString &address, const QString &portText);
    // Ends the connection, a retry and the tries to come back; the receive
    // buffer is emptied.
    void stop();

    // The socket's connected(): the request goes out.
    void sendRequest();
    // The socket's readyRead(): the bytes waiting are taken in.
    void readSocket();
    // The socket's errorOccurred(): a refusal is retried, anything else reported.
    void handleSocketError();

signals:
    void statusChanged(StreamConnection::Status status);
    // The images that one delivery completed, oldest first.
    void imagesReceived(const QList<QByteArray> &images);

private:
    enum class State { Idle, AwaitingReply, Streaming, Retrying, Http, Waiting };

    void endTries();
    void connectToCamera();
    void heard();
    QByteArray streamBytes(const QByteArray &received);
    void takeBytes(const QByteArray &bytes);
    void retryOverHttp();
    void startHttpRetry();
    void fail();
    void lose();
    void tryAgain();
    void endSilence();

    QTcpSocket *socket;
    FrameCutter cutter;
    HttpStream http;
    CameraAddress target;
    State state = State::Idle;
    QByteArray held;
    bool showedPicture = false; // since 连接: losing the stream is then retried
    ReconnectionSchedule schedule;
    QTimer retryTimer;
    QTimer reconnectTimer;
    QTimer silenceTimer;
};
