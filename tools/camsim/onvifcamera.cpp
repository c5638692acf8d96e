// SPDX-License-Identifier: MIT
#include "onvifcamera.h"

#include "onvifrequest.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QXmlStreamReader>

namespace {
// Limits for what one peek may hold. A header that has no blank line after 16 KiB, or a declared
// body over 256 KiB, is answered with 413.
constexpr qsizetype MaxHeaderBytes = 16 * 1024;
constexpr qsizetype MaxBodyBytes = 256 * 1024;
// The WS-Discovery IPv4 multicast group and UDP port that probes arrive on.
const QHostAddress DiscoveryGroup(QStringLiteral("239.255.255.250"));
constexpr quint16 DiscoveryPort = 3702;

// Any status not listed here becomes a 500 line, though readRequest only sets 200, 400, 404, 405
// and 413.
QByteArray statusLine(int status)
{
    switch (status) {
    case 200: return "HTTP/1.1 200 OK";
    case 400: return "HTTP/1.1 400 Bad Request";
    case 404: return "HTTP/1.1 404 Not Found";
    case 405: return "HTTP/1.1 405 Method Not Allowed";
    case 413: return "HTTP/1.1 413 Payload Too Large";
    default: return "HTTP/1.1 500 Internal Server Error";
    }
}

// The MessageID of a probe, or nothing when the datagram is no probe.
std::optional<QByteArray> probeMessageId(const QByteArray &datagram)
{
    // Looks at every start element, whatever its namespace or depth. The last MessageID seen wins,
    // and a Probe element anywhere marks the datagram as a probe.
    QXmlStreamReader reader(datagram);
    QByteArray messageId;
    bool probe = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == u"MessageID")
            messageId = reader.readElementText().trimmed().toUtf8();
        else if (reader.name() == u"Probe")
            probe = true;
    }
    // Malformed XML is dropped even when a Probe was seen. A probe without a MessageID yields an
    // empty array, and it is still answered.
    if (reader.hasError() || !probe)
        return std::nullopt;
    return messageId;
}
}

OnvifCamera::OnvifCamera(const CameraOptions &options, QObject *parent)
    : QTcpServer(parent),
      options(options)
{
}

// The answers are built only after binding, because the service root needs the actual port; with
// port 0 in the options that is the one the system chose. answerProbes relies on answers, so this
// must succeed before discovery starts.
bool OnvifCamera::listen()
{
    if (!QTcpServer::listen(options.listenAddress, options.port))
        return false;
    const QByteArray root = options.brokenXAddrs
        ? QByteArray("http://0.0.0.0")
        : "http://" + endpoint().toLatin1();
    answers = std::make_unique<OnvifAnswers>(options, root);
    return true;
}

// An IPv6 host is bracketed so that its colons are not read as the port separator.
QString OnvifCamera::endpoint() const
{
    const QHostAddress address = serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(address.toString())
        : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(serverPort());
}

// The steps run in order, and each failure returns its reason. readyRead is connected last, so no
// probe is handled before the answer socket exists.
QString OnvifCamera::startDiscovery()
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(options.discoveryInterface);
    if (!interface.isValid())
        return QStringLiteral("no interface %1").arg(options.discoveryInterface);
    // ShareAddress and ReuseAddressHint let other WS-Discovery listeners on the same host bind
    // port 3702 too.
    if (!probes.bind(DiscoveryGroup, DiscoveryPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return QStringLiteral("cannot bind %1:%2: %3").arg(DiscoveryGroup.toString()).arg(DiscoveryPort).arg(probes.errorString());
    if (!probes.joinMulticastGroup(DiscoveryGroup, interface))
        return QStringLiteral("cannot join %1 on %2: %3").arg(DiscoveryGroup.toString(), interface.name(), probes.errorString());
    // Answers go from the listening address, which a bound group address cannot be.
    if (!probeAnswers.bind(options.listenAddress, 0))
        return QStringLiteral("cannot bind %1 for answers: %2").arg(options.listenAddress.toString(), probeAnswers.errorString());
    connect(&probes, &QUdpSocket::readyRead, this, &OnvifCamera::answerProbes);
    return QString();
}

void OnvifCamera::answerProbes()
{
    while (probes.hasPendingDatagrams()) {
        // Reads at most 64 KiB of each datagram. Non-probes are skipped silently, without a log
        // line.
        const QNetworkDatagram datagram = probes.receiveDatagram(64 * 1024);
        const std::optional<QByteArray> messageId = probeMessageId(datagram.data());
        if (!messageId)
            continue;
        const QByteArray match = answers->probeMatch(*messageId);
        // Sending only counts as done when the whole ProbeMatch went out in one datagram.
        const bool sent = probeAnswers.writeDatagram(match, datagram.senderAddress(), quint16(datagram.senderPort()))
            == match.size();
        log(QStringLiteral("probe from %1:%2 %3").arg(datagram.senderAddress().toString())
                .arg(datagram.senderPort()).arg(sent ? QStringLiteral("answered") : probeAnswers.errorString()));
    }
}

void OnvifCamera::incomingConnection(qintptr descriptor)
{
    // Each connection gets its own socket, parented to the server. A socket that cannot take the
    // descriptor is deleted at once, so nothing else refers to it.
    auto *client = new QTcpSocket(this);
    if (!client->setSocketDescriptor(descriptor)) {
        delete client;
        return;
    }
    connect(client, &QTcpSocket::readyRead, this, [this, client] { readRequest(client); });
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
}

// Runs on every readyRead. peek leaves the bytes in the socket, so each call sees the whole
// request so far until it is complete. After the one reply, the "answered" property makes further
// input be drained and ignored.
void OnvifCamera::readRequest(QTcpSocket *client)
{
    if (client->property("answered").toBool()) {
        client->readAll();
        return;
    }
    // One byte beyond both limits is held, so an oversized request can be told apart from one that
    // exactly fits.
    const QByteArray held = client->peek(MaxHeaderBytes + MaxBodyBytes + 1);
    const qsizetype headerEnd = held.indexOf("\r\n\r\n");
    int status = 200;
    QByteArray reply;
    // With no blank line yet, wait while up to 16 KiB has arrived. For example, 20 KiB with no
    // CRLFCRLF gets 413.
    if (headerEnd < 0) {
        if (held.size() <= MaxHeaderBytes)
            return;
        status = 413;
    } else {
        // Only the request line is trimmed whole. Header names and values are trimmed separately,
        // which also strips the CR left by splitting on LF.
        const QList<QByteArray> lines = held.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        qsizetype length = 0;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            // Header names are matched case-insensitively, and the last Content-Length wins. A
            // value that is not a number reads as 0, which means no body.
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        if (length < 0 || length > MaxBodyBytes) {
            status = 413;
        } else if (held.size() < headerEnd + 4 + length) {
            return;
        } else if (requestLine.size() != 3 || requestLine.at(0) != "POST") {
            status = requestLine.value(0) == "GET" ? 404 : 405;
        } else {
            // Exactly Content-Length bytes are passed on; anything after them is ignored.
            reply = respond(requestLine.at(1), held.mid(headerEnd + 4, length), &status);
        }
    }
    // Set before draining, so that data arriving later is discarded rather than parsed as a new
    // request.
    client->setProperty("answered", true);
    client->readAll();
    // An empty reply means an HTTP-level error with no body: 404, 405 or 413 sent as text/plain
    // with length 0.
    const QByteArray type = reply.isEmpty() ? "text/plain" : "application/soap+xml; charset=utf-8";
    const QByteArray response = statusLine(status) + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
    if (client->write(response) != response.size())
        log(QStringLiteral("cannot answer: %1").arg(client->errorString()));
    client->disconnectFromHost();
}

// The path must match exactly, so a query string or a trailing slash gets 404. Every fault is sent
// with status 400.
QByteArray OnvifCamera::respond(const QByteArray &path, const QByteArray &body, int *status)
{
    if (path != "/onvif/device_service" && path != "/onvif/media_service") {
        *status = 404;
        return QByteArray();
    }
    const OnvifRequest request = OnvifRequest::read(body);
    // An empty operation means the XML was malformed or the Body had no child.
    if (request.operation.isEmpty()) {
        *status = 400;
        return OnvifAnswers::fault("WellFormed", "The request is not well-formed SOAP");
    }
    // GetSystemDateAndTime needs no token, so a client can read the camera's clock and make a
    // Created time within the allowed skew. Tokens are only checked when a user is configured.
    if (request.operation != u"GetSystemDateAndTime" && !options.user.isEmpty()) {
        const QString refusal = checkUsernameToken(request, options.user, options.password, cameraNow());
        if (!refusal.isEmpty()) {
            log(QStringLiteral("%1 refused: %2").arg(request.operation, refusal));
            *status = 400;
            return OnvifAnswers::fault("NotAuthorized", "Sender not authorized");
        }
    }
    // An empty answer means the operation is unknown to the camera.
    const QByteArray answer = answers->answer(request.operation, request.profileToken, cameraNow());
    if (answer.isEmpty()) {
        log(QStringLiteral("%1 not supported").arg(request.operation));
        *status = 400;
        return OnvifAnswers::fault("ActionNotSupported", "Optional action not implemented");
    }
    log(QStringLiteral("%1 answered").arg(request.operation));
    return answer;
}

QDateTime OnvifCamera::cameraNow() const
{
    // The offset may be fractional or negative. For example, 1.5 puts the camera 1500 ms ahead of
    // UTC.
    return QDateTime::currentDateTimeUtc().addMSecs(qint64(options.clockOffsetSeconds * 1000.0));
}

void OnvifCamera::log(const QString &message) const
{
    // Messages are only printed in verbose mode.
    if (options.verbose)
        qInfo().noquote() << "camsim: ONVIF:" << message;
}
