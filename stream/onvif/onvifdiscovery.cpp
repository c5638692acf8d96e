// SPDX-License-Identifier: MIT
#include "stream/onvif/onvifdiscovery.h"

#include "stream/onvif/onvifreplies.h"
#include "stream/onvif/onvifrequests.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QUuid>

namespace {
bool isUnspecified(const QString &host)
{
    const QHostAddress address(host);
    return host.isEmpty() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
}

// Of a camera's device addresses, the one on the address it answered from,
// else the first IPv4 one, else the first.
QUrl preferredAddress(const QList<QUrl> &addresses, const QHostAddress &sender)
{
    for (const QUrl &url : addresses) {
        // TolerantConversion lets an IPv4-mapped IPv6 sender match a device address written as
        // plain IPv4.
        if (QHostAddress(url.host()).isEqual(sender, QHostAddress::TolerantConversion))
            return url;
    }
    for (const QUrl &url : addresses) {
        if (QHostAddress(url.host()).protocol() == QAbstractSocket::IPv4Protocol)
            return url;
    }
    // With no device addresses this is an empty URL, whose empty host cameraAt treats as
    // unspecified.
    return addresses.value(0);
}
}

OnvifDiscovery::OnvifDiscovery(QObject *parent)
    : QObject(parent)
{
    listening.setSingleShot(true);
    connect(&listening, &QTimer::timeout, this, [this] {
        stopListening();
        emit finished();
    });
}

OnvifDiscovery::~OnvifDiscovery() = default;

bool OnvifDiscovery::probe()
{
    // sinceProbe starts only after a probe goes out, so a probe that sent nothing does not hold
    // back the next one.
    if (sinceProbe.isValid() && sinceProbe.elapsed() < MinimumIntervalMs)
        return false;
    // This also stops the previous round's timer, so that round emits no finished.
    stopListening();

    const QByteArray message = OnvifRequests::probe(QUuid::createUuid().toString(QUuid::WithoutBraces).prepend(u"uuid:"));
    const QHostAddress group(QString::fromLatin1(OnvifRequests::DiscoveryGroup));
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::CanMulticast;
    // MONITOR_DISCOVERY_INTERFACES, when set, names the only interfaces
    // probed on (comma-separated), so that tests keep to loopback.
    const bool limited = qEnvironmentVariableIsSet("MONITOR_DISCOVERY_INTERFACES");
    const QStringList allowed = qEnvironmentVariable("MONITOR_DISCOVERY_INTERFACES").split(u',', Qt::SkipEmptyParts);
    // Each IPv4 address of an up, running, multicast interface gets its own socket bound to a
    // system-chosen port, and the answers come back to that port.
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if ((interface.flags() & wanted) != wanted || (limited && !allowed.contains(interface.name())))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            auto socket = std::make_unique<QUdpSocket>();
            // A socket that cannot bind, or cannot send the whole message, is destroyed when the
            // loop goes on.
            if (!socket->bind(entry.ip(), 0))
                continue;
            socket->setMulticastInterface(interface);
            if (socket->writeDatagram(message, group, OnvifRequests::DiscoveryPort) != message.size())
                continue;
            QUdpSocket *answers = socket.get();
            connect(answers, &QUdpSocket::readyRead, this, [this, answers] { readAnswers(answers); });
            sockets.push_back(std::move(socket));
        }
    }
    // When nothing was sent, no timer is started, so finished is not emitted for this call.
    if (sockets.empty())
        return false;
    sinceProbe.start();
    listening.start(listeningMs);
    return true;
}

void OnvifDiscovery::readAnswers(QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        // At most MaxDatagramBytes of each datagram is read; one datagram may hold several
        // matches, and each one is added.
        const QNetworkDatagram datagram = socket->receiveDatagram(MaxDatagramBytes);
        for (const OnvifReplies::ProbeMatch &match : OnvifReplies::probeMatches(datagram.data())) {
            OnvifCamera camera = cameraAt(preferredAddress(match.deviceAddresses, datagram.senderAddress()),
                                          datagram.senderAddress());
            camera.endpoint = match.endpoint;
            camera.name = match.name;
            camera.model = match.model;
            found.add(camera);
        }
    }
}

OnvifCamera OnvifDiscovery::cameraAt(const QUrl &deviceAddress, const QHostAddress &sender)
{
    OnvifCamera camera;
    const bool broken = isUnspecified(deviceAddress.host()) || deviceAddress.port() < 0;
    QHostAddress answered = sender;
    if (answered.protocol() == QAbstractSocket::IPv6Protocol) {
        bool isIPv4 = false;
        const quint32 ipv4 = answered.toIPv4Address(&isIPv4);
        if (isIPv4)
            answered = QHostAddress(ipv4);
    }
    camera.host = broken ? answered.toString() : deviceAddress.host();
    camera.port = quint16(deviceAddress.port(80));
    return camera;
}

void OnvifDiscovery::stopListening()
{
    listening.stop();
    for (auto &socket : sockets) {
        // Disconnecting first means no readAnswers runs for a socket that is being closed.
        socket->disconnect(this);
        socket->close();
    }
    // Deleted later: this may run inside one of their signals.
    for (auto &socket : sockets)
        socket.release()->deleteLater();
    sockets.clear();
}
