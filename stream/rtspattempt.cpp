// SPDX-License-Identifier: MIT
#include "stream/rtspattempt.h"

RtspAttempt::RtspAttempt(const QUrl &url, const QString &user, const QString &password, QObject *parent)
    : StreamAttempt(parent)
    , url(url)
    , user(user)
    , password(password)
{
    connect(&stream, &RtspStream::received, this, [this](const QImage &picture, const QDateTime &arrived) {
        emit heard();
        emit pictureReceived(picture, arrived);
    });
    connect(&stream, &RtspStream::ended, this, &RtspAttempt::ended);
}

void RtspAttempt::start()
{
    stream.start(url, user, password);
}

void RtspAttempt::end()
{
    stream.stop();
}

void RtspAttempt::setKeepEveryFrame(bool keep)
{
    stream.setKeepEveryFrame(keep);
}
