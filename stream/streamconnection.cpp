#include "stream/streamconnection.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <optional>
#include <utility>

#include "stream/portnumber.h"
#include "stream/replystart.h"

namespace {
const QByteArray BareRequest = QByteArrayLiteral("GET /?action=stream\n\n");

// The host as the Host header writes it: an IPv6 address in brackets.
QString hostForHeader(const QString &host)
{
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv6Protocol && !host.startsWith(u'['))
        return u'[' + host + u']';
    return host;
}
}

StreamConnection::StreamConnection(QTcpSocket *socket, QByteArray &frameBuffer, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , cutter(frameBuffer)
{
    retryTimer.setSingleShot(true);
    // After the refused connection's own signals have run their course.
    retryTimer.setInterval(0);
    connect(&retryTimer, &QTimer::timeout, this, &StreamConnection::reconnect);
}

void StreamConnection::open(const QString &newHost, const QString &portText)
{
    emit statusChanged(Status::Connecting);
    const std::optional<quint16> newPort = parsePortNumber(portText);
    if (!newPort) {
        emit statusChanged(Status::InvalidPort);
        return;
    }
    if (isRetrying()) {
        retryTimer.stop();
        socket->abort();
    }
    // While a connection stands or is being made, the socket keeps it.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        host = newHost;
        port = *newPort;
        standardRequest = false;
        held.clear();
        state = State::AwaitingReply;
    }
    socket->connectToHost(newHost, *newPort, QIODevice::ReadWrite);
}

void StreamConnection::stop()
{
    retryTimer.stop();
    standardRequest = false;
    held.clear();
    state = State::Idle;
    socket->abort();
    cutter.clear();
    emit statusChanged(Status::Stopped);
}

void StreamConnection::sendRequest()
{
    // Nothing of an earlier connection may end up in front of this stream.
    cutter.clear();
    socket->write(request());
}

void StreamConnection::readSocket()
{
    const QList<QByteArray> images = cutter.cut(streamBytes(socket->readAll()));
    if (!images.isEmpty())
        emit imagesReceived(images);
}

void StreamConnection::handleSocketError()
{
    if (state == State::Retrying)
        return;
    // Closed or reset after the bare request without a single byte.
    const bool refusedSilently = state == State::AwaitingReply && !standardRequest && held.isEmpty()
        && socket->error() == QAbstractSocket::RemoteHostClosedError;
    if (refusedSilently)
        retry();
    else
        emit statusChanged(Status::SocketError);
}

QByteArray StreamConnection::request() const
{
    if (!standardRequest)
        return BareRequest;
    return "GET /?action=stream HTTP/1.0\r\nHost: "
        + QStringLiteral("%1:%2").arg(hostForHeader(host)).arg(port).toUtf8() + "\r\n\r\n";
}

QByteArray StreamConnection::streamBytes(const QByteArray &received)
{
    if (state == State::Streaming)
        return received;
    if (state != State::AwaitingReply)
        return {};
    held += received;
    switch (judgeReplyStart(held)) {
    case ReplyStart::Incomplete:
        break;
    case ReplyStart::Stream:
        state = State::Streaming;
        return std::exchange(held, {});
    case ReplyStart::Refused:
        if (!standardRequest)
            retry();
        else
            fail();
        break;
    case ReplyStart::Failed:
        fail();
        break;
    }
    return {};
}

bool StreamConnection::isRetrying() const
{
    return standardRequest && (state == State::Retrying || state == State::AwaitingReply);
}

void StreamConnection::reconnect()
{
    socket->abort();
    state = State::AwaitingReply;
    socket->connectToHost(host, port, QIODevice::ReadWrite);
}

void StreamConnection::retry()
{
    standardRequest = true;
    held.clear();
    state = State::Retrying;
    retryTimer.start();
}

void StreamConnection::fail()
{
    held.clear();
    state = State::Idle;
    socket->abort();
    emit statusChanged(Status::SocketError);
}
