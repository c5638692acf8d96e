// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "stream/onvif/onvifstreamfinder.h"
#include "stream/rtspstream.h"
#include "stream/streamattempt.h"

// An ONVIF camera: its stream URL asked of the camera, then played as an
// RTSP stream. Every start asks anew, since the URL may change when the
// camera restarts.
class OnvifAttempt : public StreamAttempt
{
    Q_OBJECT

public:
    OnvifAttempt(const QString &host, quint16 port, const QString &user, const QString &password,
                 QObject *parent = nullptr);

    void start() override;
    void end() override;
    void setKeepEveryFrame(bool keep) override;

private:
    OnvifStreamFinder finder;
    RtspStream stream;
    const QString host;
    const quint16 port;
    const QString user;
    const QString password;
};
