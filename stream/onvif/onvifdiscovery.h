// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

#include "stream/onvif/onvifcameralist.h"

class QUdpSocket;

// Finds ONVIF cameras: one WS-Discovery probe, sent to 239.255.255.250:3702
// from every interface that is up and can multicast, and the answers
// collected for a few seconds by the event loop. The cameras found stay in
// cameras(); a camera that gives a broken address (0.0.0.0, no port) is
// listed with the address it answered from.
class OnvifDiscovery : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultListeningMs = 3000;
    static constexpr int MinimumIntervalMs = 10000;
    static constexpr qint64 MaxDatagramBytes = 64 * 1024;

    explicit OnvifDiscovery(QObject *parent = nullptr);
    ~OnvifDiscovery() override;

    void setListeningTime(int milliseconds) { listeningMs = milliseconds; }

    // Sends a probe, unless one went less than 10 s ago or no interface can
    // multicast; true when one went.
    bool probe();
    bool isListening() const { return listening.isActive(); }

    OnvifCameraList *cameras() { return &found; }

    // The address to list for a camera's device service, as answered from sender.
    static OnvifCamera cameraAt(const QUrl &deviceAddress, const QHostAddress &sender);

signals:
    // The answers of the last probe are in.
    void finished();

private:
    void readAnswers(QUdpSocket *socket);
    void stopListening();

    std::vector<std::unique_ptr<QUdpSocket>> sockets;
    QTimer listening;
    QElapsedTimer sinceProbe;
    int listeningMs = DefaultListeningMs;
    OnvifCameraList found;
};
