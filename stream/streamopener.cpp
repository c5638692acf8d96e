#include "stream/streamopener.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <utility>

namespace {
const QByteArray BareRequest = QByteArrayLiteral("GET /?action=stream\n\n");
const QByteArray StatusLineStart = QByteArrayLiteral("HTTP/");
// "HTTP/" and a version such as "1.0" or "1.1": digits and dots.
constexpr qsizetype MaxVersionLength = 8;

// Statuses that reject the request's form, which another request may mend:
// Bad Request, Method Not Allowed, Request Timeout (a server that waits for
// CR LF), Upgrade Required, Not Implemented, HTTP Version Not Supported.
bool rejectsRequestForm(int status)
{
    switch (status) {
    case 400: case 405: case 408: case 426: case 501: case 505:
        return true;
    default:
        return false;
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The host as the Host header writes it: an IPv6 address in brackets.
QString hostForHeader(const QString &host)
{
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv6Protocol && !host.startsWith(u'['))
        return u'[' + host + u']';
    return host;
}
}

StreamOpener::StreamOpener(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , socket(socket)
{
    retryTimer.setSingleShot(true);
    // After the refused connection's own signals have run their course.
    retryTimer.setInterval(0);
    connect(&retryTimer, &QTimer::timeout, this, &StreamOpener::reconnect);
}

void StreamOpener::open(const QString &newHost, quint16 newPort)
{
    if (isRetrying()) {
        retryTimer.stop();
        socket->abort();
    }
    // While a connection stands or is being made, the socket keeps it.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        host = newHost;
        port = newPort;
        standardRequest = false;
        held.clear();
        state = State::AwaitingReply;
    }
    socket->connectToHost(newHost, newPort, QIODevice::ReadWrite);
}

void StreamOpener::stop()
{
    retryTimer.stop();
    standardRequest = false;
    held.clear();
    state = State::Idle;
}

QByteArray StreamOpener::request() const
{
    if (!standardRequest)
        return BareRequest;
    return "GET /?action=stream HTTP/1.0\r\nHost: "
        + QStringLiteral("%1:%2").arg(hostForHeader(host)).arg(port).toUtf8() + "\r\n\r\n";
}

QByteArray StreamOpener::streamBytes(const QByteArray &received)
{
    if (state == State::Streaming)
        return received;
    if (state != State::AwaitingReply)
        return {};
    held += received;
    switch (judge(held)) {
    case Verdict::Incomplete:
        break;
    case Verdict::Stream:
        state = State::Streaming;
        return std::exchange(held, {});
    case Verdict::Refused:
        if (!standardRequest)
            retry();
        else
            fail();
        break;
    case Verdict::Failed:
        fail();
        break;
    }
    return {};
}

bool StreamOpener::retriesAfterError()
{
    if (state == State::Retrying)
        return true;
    // Closed or reset after the bare request without a single byte.
    const bool refusedSilently = state == State::AwaitingReply && !standardRequest && held.isEmpty()
        && socket->error() == QAbstractSocket::RemoteHostClosedError;
    if (refusedSilently)
        retry();
    return refusedSilently;
}

// The verdict on the first bytes of a reply: a status line that refuses the
// request or reports an error, or anything else, which is the stream.
StreamOpener::Verdict StreamOpener::judge(const QByteArray &reply)
{
    if (!reply.startsWith(StatusLineStart.left(reply.size())))
        return Verdict::Stream;
    if (reply.size() <= StatusLineStart.size())
        return Verdict::Incomplete;
    qsizetype at = StatusLineStart.size();
    while (at < reply.size() && (isDigit(reply[at]) || reply[at] == '.'))
        ++at;
    if (at - StatusLineStart.size() > MaxVersionLength)
        return Verdict::Stream;
    if (at == reply.size())
        return Verdict::Incomplete;
    if (reply[at] != ' ' || at == StatusLineStart.size())
        return Verdict::Stream;
    const qsizetype code = at + 1;
    for (qsizetype digit = code; digit < code + 3; ++digit) {
        if (digit == reply.size())
            return Verdict::Incomplete;
        if (!isDigit(reply[digit]))
            return Verdict::Stream;
    }
    const int status = reply.mid(code, 3).toInt();
    if (status >= 200 && status < 300)
        return Verdict::Stream;
    return rejectsRequestForm(status) ? Verdict::Refused : Verdict::Failed;
}

bool StreamOpener::isRetrying() const
{
    return standardRequest && (state == State::Retrying || state == State::AwaitingReply);
}

void StreamOpener::reconnect()
{
    socket->abort();
    state = State::AwaitingReply;
    socket->connectToHost(host, port, QIODevice::ReadWrite);
}

void StreamOpener::retry()
{
    standardRequest = true;
    held.clear();
    state = State::Retrying;
    retryTimer.start();
}

void StreamOpener::fail()
{
    held.clear();
    state = State::Idle;
    socket->abort();
    emit refused();
}
