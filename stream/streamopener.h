#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// Opens the camera's stream on the window's socket.
//
// Every connection begins with the bare request "GET /?action=stream\n\n".
// Servers with a standard HTTP parser refuse it: before any image they answer
// with a status line that rejects the request's form (400, 405, 501, 505...),
// or they close or reset the connection without a byte. Such a server gets
// one more connection, with an HTTP/1.0 request. A reply with an error status
// (401, 404, 503...) to either request, or a second refusal, ends the attempt:
// the socket is aborted and refused() emitted.
//
// Of the reply only the status line in front of the stream is looked at,
// and only as far as its status code: a reply that begins like a status line
// is held back until its code has come. A connection closed before that
// counts as an error, not as a refusal without a byte. Nothing of a refused
// reply is handed on.
class StreamOpener : public QObject
{
    Q_OBJECT

public:
    explicit StreamOpener(QTcpSocket *socket, QObject *parent = nullptr);

    // Connects with the bare request first. A retry under way starts over.
    void open(const QString &host, quint16 port);
    // Cancels a retry under way; the caller aborts the socket.
    void stop();

    // The request for the connection that has just been established.
    QByteArray request() const;
    // The bytes received that belong to the stream: none while the status
    // line is incomplete or when the reply is refused.
    QByteArray streamBytes(const QByteArray &received);
    // Whether the socket's error is a refusal that is being retried.
    bool retriesAfterError();

signals:
    void refused();

private:
    enum class State { Idle, AwaitingReply, Streaming, Retrying };
    enum class Verdict { Incomplete, Stream, Refused, Failed };

    static Verdict judge(const QByteArray &reply);
    bool isRetrying() const;
    void retry();
    void reconnect();
    void fail();

    QTcpSocket *socket;
    QString host;
    quint16 port = 0;
    bool standardRequest = false;
    State state = State::Idle;
    QByteArray held;
    QTimer retryTimer;
};
