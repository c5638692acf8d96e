// SPDX-License-Identifier: MIT
#include "stream/streamconnection.h"

#include <QTcpSocket>

#include <utility>

#include "stream/replystart.h"

namespace {
const QByteArray BareRequest = QByteArrayLiteral("GET /?action=stream\n\n");
}

StreamConnection::StreamConnection(QTcpSocket *socket, QByteArray &frameBuffer, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , cutter(frameBuffer)
{
    retryTimer.setSingleShot(true);
    // After the refused connection's own signals have run their course.
    retryTimer.setInterval(0);
    connect(&retryTimer, &QTimer::timeout, this, &StreamConnection::startHttpRetry);
    reconnectTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, &StreamConnection::tryAgain);
    silenceTimer.setSingleShot(true);
    silenceTimer.setInterval(SilenceLimit);
    connect(&silenceTimer, &QTimer::timeout, this, &StreamConnection::endSilence);
    connect(&http, &HttpStream::received, this, [this](const QByteArray &bytes) {
        heard();
        takeBytes(bytes);
    });
    connect(&http, &HttpStream::ended, this, &StreamConnection::lose);
}

void StreamConnection::open(const QString &address, const QString &portText)
{
    emit statusChanged(Status::Connecting);
    const CameraAddress typed = CameraAddress::parse(address, portText);
    if (typed.kind == CameraAddress::Kind::InvalidPort) {
        emit statusChanged(Status::InvalidPort);
        return;
    }
    if (typed.kind == CameraAddress::Kind::Unusable) {
        qWarning("Not a camera address: an http:// or https:// URL, or a host without a scheme");
        emit statusChanged(Status::SocketError);
        return;
    }
    // While a plain host's connection stands or is being made, the socket keeps it.
    if (typed.kind == CameraAddress::Kind::PlainHost && target.kind == CameraAddress::Kind::PlainHost
        && (state == State::AwaitingReply || state == State::Streaming)) {
        socket->connectToHost(typed.host, typed.port, QIODevice::ReadWrite);
        return;
    }
    endTries();
    schedule.reset();
    target = typed;
    connectToCamera();
}

void StreamConnection::stop()
{
    endTries();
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
    socket->write(BareRequest);
}

void StreamConnection::readSocket()
{
    const QByteArray received = socket->readAll();
    if (!received.isEmpty())
        heard();
    takeBytes(streamBytes(received));
}

// A byte came: the stream is not silent.
void StreamConnection::heard()
{
    if (showedPicture)
        silenceTimer.start();
}

void StreamConnection::handleSocketError()
{
    switch (state) {
    case State::AwaitingReply:
        // Closed or reset after the bare request without a single byte.
        if (held.isEmpty() && socket->error() == QAbstractSocket::RemoteHostClosedError)
            return retryOverHttp();
        return lose();
    case State::Streaming:
        return lose();
    case State::Retrying:
    case State::Http:
        return; // the socket is done with
    case State::Idle:
    case State::Waiting:
        emit statusChanged(Status::SocketError);
        return;
    }
}

// Forgets the pictures shown: nothing is tried again by itself.
void StreamConnection::endTries()
{
    retryTimer.stop();
    reconnectTimer.stop();
    silenceTimer.stop();
    http.stop();
    showedPicture = false;
}

void StreamConnection::connectToCamera()
{
    held.clear();
    if (target.kind == CameraAddress::Kind::Url) {
        socket->abort();
        cutter.clear();
        state = State::Http;
        http.start(target.url, target.user, target.password);
    } else {
        state = State::AwaitingReply;
        socket->connectToHost(target.host, target.port, QIODevice::ReadWrite);
    }
    if (showedPicture)
        silenceTimer.start();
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
        retryOverHttp();
        break;
    case ReplyStart::Failed:
        fail();
        break;
    }
    return {};
}

void StreamConnection::takeBytes(const QByteArray &bytes)
{
    const QList<QByteArray> images = cutter.cut(bytes);
    if (images.isEmpty())
        return;
    if (!showedPicture) {
        showedPicture = true;
        silenceTimer.start();
    }
    schedule.reset();
    emit imagesReceived(images);
}

void StreamConnection::retryOverHttp()
{
    held.clear();
    state = State::Retrying;
    retryTimer.start();
}

void StreamConnection::startHttpRetry()
{
    socket->abort();
    cutter.clear();
    state = State::Http;
    http.start(target.streamUrl());
}

void StreamConnection::fail()
{
    socket->abort();
    lose();
}

// The stream is gone: said at once, and tried again later if it showed pictures.
void StreamConnection::lose()
{
    http.stop();
    held.clear();
    silenceTimer.stop();
    emit statusChanged(Status::SocketError);
    if (!showedPicture) {
        state = State::Idle;
        return;
    }
    state = State::Waiting;
    reconnectTimer.start(schedule.nextWait());
}

void StreamConnection::tryAgain()
{
    emit statusChanged(Status::Connecting);
    socket->abort();
    connectToCamera();
}

void StreamConnection::endSilence()
{
    qWarning("No byte from %s for %lld s: connecting again", qPrintable(target.host),
             static_cast<long long>(SilenceLimit.count()));
    socket->abort();
    lose();
}
