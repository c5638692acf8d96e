// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "cameraoptions.h"

// The simulated ONVIF camera's SOAP 1.2 answers: a device service and a
// media service with a main and a sub profile.
class OnvifAnswers
{
public:
    // serviceRoot: "http://HOST:PORT" of the services, or the broken
    // "http://0.0.0.0" that some cameras give.
    OnvifAnswers(const CameraOptions &options, const QByteArray &serviceRoot);

    // The envelope answering the operation, or an empty array when the
    // camera does not know it.
    QByteArray answer(const QString &operation, const QString &profileToken, const QDateTime &cameraNow) const;
    QByteArray probeMatch(const QByteArray &relatesTo) const;
    static QByteArray fault(const QByteArray &subcode, const QByteArray &reason);

    QByteArray deviceAddress() const { return serviceRoot + "/onvif/device_service"; }
    QByteArray mediaAddress() const { return serviceRoot + "/onvif/media_service"; }

private:
    QByteArray profile(const QString &token) const;
    QByteArray encoderConfiguration(const QString &token) const;

    const CameraOptions &options;
    QByteArray serviceRoot;
};
