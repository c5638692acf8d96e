// SPDX-License-Identifier: MIT
#include "stream/onvifattempt.h"

#include "stream/rtspattempt.h"

OnvifAttempt::OnvifAttempt(const QString &host, quint16 port, const QString &user, const QString &password,
                           QObject *parent)
    : StreamAttempt(parent)
    , host(host)
    , port(port)
    , user(user)
    , password(password)
{
    connect(&finder, &OnvifStreamFinder::found, this, &OnvifAttempt::play);
    connect(&finder, &OnvifStreamFinder::failed, this, &OnvifAttempt::ended);
}

OnvifAttempt::~OnvifAttempt() = default;

void OnvifAttempt::start()
{
    finder.find(host, port, user, password);
}

void OnvifAttempt::end()
{
    finder.stop();
    if (stream)
        stream->end();
}

void OnvifAttempt::setKeepEveryFrame(bool keep)
{
    keepEveryFrame = keep;
    if (stream)
        stream->setKeepEveryFrame(keep);
}

void OnvifAttempt::play(const QUrl &rtspUrl, const QString &streamUser, const QString &streamPassword)
{
    stream = std::make_unique<RtspAttempt>(rtspUrl, streamUser, streamPassword);
    connect(stream.get(), &StreamAttempt::heard, this, &StreamAttempt::heard);
    connect(stream.get(), &StreamAttempt::pictureReceived, this, &StreamAttempt::pictureReceived);
    connect(stream.get(), &StreamAttempt::ended, this, &StreamAttempt::ended);
    stream->setKeepEveryFrame(keepEveryFrame);
    stream->start();
}
