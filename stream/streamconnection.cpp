// SPDX-License-Identifier: MIT
#include "stream/streamconnection.h"

#include <QTcpSocket>

#include "stream/barerequestattempt.h"
#include "stream/httpattempt.h"
#include "stream/onvifattempt.h"
#include "stream/rtspattempt.h"

StreamConnection::StreamConnection(QTcpSocket *socket, QByteArray &frameBuffer, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , frameBuffer(frameBuffer)
{
    reconnectTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, &StreamConnection::tryAgain);
    silenceTimer.setSingleShot(true);
    silenceTimer.setInterval(SilenceLimit);
    connect(&silenceTimer, &QTimer::timeout, this, &StreamConnection::endSilence);
}

StreamConnection::~StreamConnection()
{
    if (attempt) {
        attempt->disconnect(this);
        attempt->end();
    }
}

void StreamConnection::open(const QString &address, const QString &portText)
{
    const CameraAddress typed = CameraAddress::parse(address, portText);
    if (typed == target && (state == State::Connecting || state == State::Streaming))
        return;
    emit statusChanged(Status::Connecting);
    endAttempt();
    showedPicture = false;
    schedule.reset();
    if (!typed.isUsable()) {
        target = CameraAddress();
        setState(State::Idle);
        if (typed.kind == CameraAddress::Kind::InvalidPort) {
            emit statusChanged(Status::InvalidPort);
        } else {
            qWarning("Not a camera address: %s", qPrintable(typed.problem));
            emit statusChanged(Status::SocketError);
        }
        return;
    }
    target = typed;
    beginAtTarget();
}

void StreamConnection::stop()
{
    endAttempt();
    showedPicture = false;
    setState(State::Idle);
    socket->abort();
    frameBuffer.clear();
    emit statusChanged(Status::Stopped);
}

void StreamConnection::setKeepEveryFrame(bool keep)
{
    keepEveryFrame = keep;
    if (attempt)
        attempt->setKeepEveryFrame(keep);
}

void StreamConnection::sendRequest()
{
    if (BareRequestAttempt *bare = bareAttempt())
        bare->sendRequest();
}

void StreamConnection::readSocket()
{
    if (BareRequestAttempt *bare = bareAttempt())
        bare->readSocket();
}

void StreamConnection::handleSocketError()
{
    if (BareRequestAttempt *bare = bareAttempt())
        bare->handleSocketError();
}

// The one place where the timers start and stop.
void StreamConnection::setState(State next)
{
    state = next;
    switch (state) {
    case State::Idle:
        reconnectTimer.stop();
        silenceTimer.stop();
        break;
    case State::Connecting:
        reconnectTimer.stop();
        // A try after a picture gives up when the camera stays silent.
        if (showedPicture)
            silenceTimer.start();
        else
            silenceTimer.stop();
        break;
    case State::Streaming:
        reconnectTimer.stop();
        silenceTimer.start();
        break;
    case State::Waiting:
        silenceTimer.stop();
        reconnectTimer.start(schedule.nextWait());
        break;
    }
}

void StreamConnection::beginAtTarget()
{
    const QString scheme = target.url.scheme();
    if (target.kind == CameraAddress::Kind::PlainHost)
        begin(std::make_unique<BareRequestAttempt>(socket, frameBuffer, target.host, target.port));
    else if (scheme == u"rtsp")
        begin(std::make_unique<RtspAttempt>(target.url, target.user, target.password));
    else if (scheme == u"onvif")
        begin(std::make_unique<OnvifAttempt>(target.host, target.port, target.user, target.password));
    else
        begin(std::make_unique<HttpAttempt>(target.url, target.user, target.password));
}

void StreamConnection::begin(std::unique_ptr<StreamAttempt> next)
{
    endAttempt();
    attempt = std::move(next);
    connect(attempt.get(), &StreamAttempt::heard, this, &StreamConnection::heard);
    connect(attempt.get(), &StreamAttempt::imagesReceived, this, &StreamConnection::takeImages);
    connect(attempt.get(), &StreamAttempt::pictureReceived, this, &StreamConnection::takePicture);
    connect(attempt.get(), &StreamAttempt::ended, this, &StreamConnection::lose);
    if (BareRequestAttempt *bare = bareAttempt()) {
        connect(bare, &BareRequestAttempt::refused, this, [this] {
            begin(std::make_unique<HttpAttempt>(target.streamUrl(), QString(), QString()));
        });
    }
    attempt->setKeepEveryFrame(keepEveryFrame);
    setState(State::Connecting);
    attempt->start();
}

// The attempt may be ending inside one of its own signals: it goes once
// that has returned.
void StreamConnection::endAttempt()
{
    if (!attempt)
        return;
    attempt->disconnect(this);
    attempt->end();
    attempt.release()->deleteLater();
}

BareRequestAttempt *StreamConnection::bareAttempt() const
{
    return qobject_cast<BareRequestAttempt *>(attempt.get());
}

void StreamConnection::takeImages(const QList<QByteArray> &images)
{
    pictureCame();
    emit imagesReceived(images);
}

void StreamConnection::takePicture(const QImage &picture, const QDateTime &arrived)
{
    pictureCame();
    emit pictureReceived(picture, arrived);
}

void StreamConnection::pictureCame()
{
    if (state != State::Connecting)
        return;
    showedPicture = true;
    schedule.reset();
    setState(State::Streaming);
}

// A byte came: the stream is not silent.
void StreamConnection::heard()
{
    if (silenceTimer.isActive())
        silenceTimer.start();
}

// The stream is gone: said at once, and tried again later if it showed pictures.
void StreamConnection::lose()
{
    endAttempt();
    emit statusChanged(Status::SocketError);
    setState(showedPicture ? State::Waiting : State::Idle);
}

void StreamConnection::tryAgain()
{
    emit statusChanged(Status::Connecting);
    beginAtTarget();
}

void StreamConnection::endSilence()
{
    qWarning("No byte from %s for %lld s: connecting again", qPrintable(target.host),
             static_cast<long long>(SilenceLimit.count()));
    lose();
}
