// SPDX-License-Identifier: MIT
#pragma once

#include "cameraoptions.h"
#include "onvifanswers.h"

#include <QByteArray>
#include <QDateTime>
#include <QTcpServer>
#include <QUdpSocket>

#include <memory>

class QTcpSocket;

// The camera as an ONVIF device: its device and media services over SOAP
// 1.2 on HTTP (one request per connection), and answers to WS-Discovery
// probes on the multicast group of the interface given.
class OnvifCamera : public QTcpServer
{
    Q_OBJECT

public:
    explicit OnvifCamera(const CameraOptions &options, QObject *parent = nullptr);

    bool listen();
    QString endpoint() const;
    // Joins the discovery group; the reason when it cannot, else "".
    QString startDiscovery();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readRequest(QTcpSocket *client);
    QByteArray respond(const QByteArray &path, const QByteArray &body, int *status);
    void answerProbes();
    QDateTime cameraNow() const;
    void log(const QString &message) const;

    const CameraOptions &options;
    std::unique_ptr<OnvifAnswers> answers;
    QUdpSocket probes;
    QUdpSocket probeAnswers;
};
