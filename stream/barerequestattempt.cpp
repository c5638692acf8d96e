// SPDX-License-Identifier: MIT
#include "stream/barerequestattempt.h"

#include <QTcpSocket>

#include <utility>

#include "stream/replystart.h"

namespace {
const QByteArray BareRequest = QByteArrayLiteral("GET /?action=stream\n\n");
}

BareRequestAttempt::BareRequestAttempt(QTcpSocket *socket, QByteArray &frameBuffer, const QString &host,
                                       quint16 port, QObject *parent)
    : StreamAttempt(parent)
    , socket(socket)
    , cutter(frameBuffer)
    , host(host)
    , port(port)
{
}

void BareRequestAttempt::start()
{
    // Nothing of an earlier connection may end up in front of this stream.
    cutter.clear();
    // abort() drops any earlier connection at once, without a graceful close, so the new
    // connection starts from nothing.
    socket->abort();
    socket->connectToHost(host, port, QIODevice::ReadWrite);
}

void BareRequestAttempt::end()
{
    // Done comes first, so readSocket, sendRequest and handleSocketError ignore whatever the
    // socket still delivers while it is aborted.
    state = State::Done;
    held.clear();
    socket->abort();
    cutter.clear();
}

void BareRequestAttempt::sendRequest()
{
    // The request goes out only while Connecting, so a second connected() sends nothing.
    if (state != State::Connecting)
        return;
    state = State::AwaitingReply;
    // A short write counts as a failure just as an error does, since the server would get a
    // cut-off request.
    if (socket->write(BareRequest) != BareRequest.size()) {
        qWarning("Stream from %s:%u: the request could not be sent: %s", qPrintable(host), port,
                 qPrintable(socket->errorString()));
        finish();
    }
}

void BareRequestAttempt::readSocket()
{
    // The socket is drained before the state is checked, so bytes that come after Done are read
    // and dropped rather than left waiting.
    const QByteArray received = socket->readAll();
    if (state == State::Done || received.isEmpty())
        return;
    // Any byte counts as heard, even one that is only held or belongs to a refusal.
    emit heard();
    const QList<QByteArray> images = cutter.cut(streamBytes(received));
    if (!images.isEmpty())
        emit imagesReceived(images);
}

QByteArray BareRequestAttempt::streamBytes(const QByteArray &received)
{
    if (state == State::Streaming)
        return received;
    if (state != State::AwaitingReply)
        return {};
    // Bytes gather until the reply's start can be judged, for example a status line split over two
    // reads.
    held += received;
    switch (judgeReplyStart(held)) {
    case ReplyStart::Incomplete:
        break;
    case ReplyStart::Stream:
        state = State::Streaming;
        // Everything held goes to the cutter at once and held is emptied; later reads pass
        // straight through.
        return std::exchange(held, {});
    case ReplyStart::Refused:
        refuse();
        break;
    case ReplyStart::Failed:
        // Only the first line is logged; when there is no newline, left(-1) gives the whole held
        // text.
        qWarning("Stream from %s:%u refused: %s", qPrintable(host), port,
                 held.left(held.indexOf('\n')).trimmed().constData());
        finish();
        break;
    }
    return {};
}

void BareRequestAttempt::handleSocketError()
{
    if (state == State::Done)
        return;
    // Closed or reset after the bare request without a single byte.
    if (state == State::AwaitingReply && held.isEmpty()
        && socket->error() == QAbstractSocket::RemoteHostClosedError)
        return refuse();
    qWarning("Stream from %s:%u ended: %s", qPrintable(host), port, qPrintable(socket->errorString()));
    finish();
}

void BareRequestAttempt::refuse()
{
    state = State::Done;
    held.clear();
    // Done is set before the queued call, so socket signals that arrive in between are ignored.
    QMetaObject::invokeMethod(this, &BareRequestAttempt::refused, Qt::QueuedConnection);
}

void BareRequestAttempt::finish()
{
    // end() runs before ended(), so a listener already sees the socket aborted and the buffer
    // cleared.
    end();
    emit ended();
}
