// SPDX-License-Identifier: MIT
#include "stream/onvifattempt.h"

OnvifAttempt::OnvifAttempt(const QString &host, quint16 port, const QString &user, const QString &password,
                           QObject *parent)
    : StreamAttempt(parent)
    , host(host)
    , port(port)
    , user(user)
    , password(password)
{
    connect(&finder, &OnvifStreamFinder::found, this,
            [this](const QUrl &rtspUrl, const QString &streamUser, const QString &streamPassword) {
                stream.start(rtspUrl, streamUser, streamPassword);
            });
    connect(&finder, &OnvifStreamFinder::failed, this, &OnvifAttempt::ended);
    connect(&stream, &RtspStream::received, this, [this](const QImage &picture, const QDateTime &arrived) {
        emit heard();
        emit pictureReceived(picture, arrived);
    });
    connect(&stream, &RtspStream::ended, this, &OnvifAttempt::ended);
}

void OnvifAttempt::start()
{
    finder.find(host, port, user, password);
}

void OnvifAttempt::end()
{
    finder.stop();
    stream.stop();
}

void OnvifAttempt::setKeepEveryFrame(bool keep)
{
    stream.setKeepEveryFrame(keep);
}
