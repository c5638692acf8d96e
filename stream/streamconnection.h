#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "stream/framecutter.h"

class QTcpSocket;

// The connection to the camera, as the user drives it, and the images it
// brings. It works the window's socket, whose signals the window hands on,
// and reports back by its signals alone.
//
// Every connection begins with the bare request "GET /?action=stream\n\n".
// Servers with a standard HTTP parser refuse it: before any image they answer
// with a status line that rejects the request's form (400, 405, 501, 505...),
// or they close or reset the connection without a byte. Such a server gets
// one more connection, with an HTTP/1.0 request; the status stays
// "connecting". A reply with an error status (401, 404, 503...) to either
// request, or a second refusal, ends the attempt as a socket error.
//
// Of the reply only the status line in front of the stream is looked at,
// and only as far as its status code: a reply that begins like a status line
// is held back until its code has come. A connection closed before that
// counts as an error, not as a refusal without a byte. Nothing of a refused
// reply reaches the frame cutter.
class StreamConnection : public QObject
{
    Q_OBJECT

public:
    enum class Status { Connecting, Stopped, SocketError, InvalidPort };
    Q_ENUM(Status)

    // Images are cut out of frameBuffer, which the connection empties and fills.
    StreamConnection(QTcpSocket *socket, QByteArray &frameBuffer, QObject *parent = nullptr);

    // Connects to the host and port typed. A retry under way starts over;
    // a connection that stands or is being made is kept.
    void open(const QString &host, const QString &portText);
    // Ends the connection and any retry; the receive buffer is emptied.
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
    enum class State { Idle, AwaitingReply, Streaming, Retrying };

    QByteArray request() const;
    // The bytes received that belong to the stream: none while the status
    // line is incomplete or when the reply is refused.
    QByteArray streamBytes(const QByteArray &received);
    bool isRetrying() const;
    void retry();
    void reconnect();
    void fail();

    QTcpSocket *socket;
    FrameCutter cutter;
    QString host;
    quint16 port = 0;
    bool standardRequest = false;
    State state = State::Idle;
    QByteArray held;
    QTimer retryTimer;
};
