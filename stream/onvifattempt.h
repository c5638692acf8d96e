// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <memory>

#include "stream/onvif/onvifstreamfinder.h"
#include "stream/streamattempt.h"

class RtspAttempt;

// An ONVIF camera: its stream URL asked of the camera, then played as the
// rtsp:// URL would be. Every start asks anew, since the URL may change when
// the camera restarts.
class OnvifAttempt : public StreamAttempt
{
    Q_OBJECT

public:
    OnvifAttempt(const QString &host, quint16 port, const QString &user, const QString &password,
                 QObject *parent = nullptr);
    ~OnvifAttempt() override;

    void start() override;
    void end() override;
    void setKeepEveryFrame(bool keep) override;

private:
    void play(const QUrl &rtspUrl, const QString &streamUser, const QString &streamPassword);

    OnvifStreamFinder finder;
    std::unique_ptr<RtspAttempt> stream;
    bool keepEveryFrame = false;
    const QString host;
    const quint16 port;
    const QString user;
    const QString password;
};
