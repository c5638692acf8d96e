// SPDX-License-Identifier: MIT
#pragma once

#include <QUrl>

#include "stream/rtspstream.h"
#include "stream/streamattempt.h"

// An RTSP camera's stream, read and decoded on a thread of its own.
class RtspAttempt : public StreamAttempt
{
    Q_OBJECT

public:
    RtspAttempt(const QUrl &url, const QString &user, const QString &password, QObject *parent = nullptr);

    void start() override;
    void end() override;
    void setKeepEveryFrame(bool keep) override;

private:
    RtspStream stream;
    const QUrl url;
    const QString user;
    const QString password;
};
