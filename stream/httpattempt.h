// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QUrl>

#include "stream/framecutter.h"
#include "stream/httpstream.h"
#include "stream/streamattempt.h"

// The stream fetched by Qt's HTTP client. The images are cut out of a buffer
// of its own: the window's receive buffer belongs to the socket's reads.
class HttpAttempt : public StreamAttempt
{
    Q_OBJECT

public:
    HttpAttempt(const QUrl &url, const QString &user, const QString &password, QObject *parent = nullptr);

    void start() override;
    void end() override;

private:
    HttpStream http;
    QByteArray buffer;
    FrameCutter cutter;
    const QUrl url;
    const QString user;
    const QString password;
};
