// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

#include "stream/cameraaddress.h"
#include "stream/reconnectionschedule.h"

class QTcpSocket;
class StreamAttempt;
class BareRequestAttempt;

// The connection to the camera, as the user drives it, and the images it
// brings. It holds one attempt at a time, one way in each:
// - a plain host gets the bare request on the window's socket, whose signals
//   the window hands on; a server that refuses it is asked once more by the
//   HTTP client, for http://host:port/?action=stream, the status staying
//   "connecting";
// - an http:// or https:// URL is fetched by the HTTP client alone;
// - an rtsp:// URL is read and decoded by FFmpeg's libraries;
// - an onvif:// camera is asked for its stream URL, which is then read so.
// It reports back by its signals alone.
//
// 连接 on the address of an attempt that is connecting or streaming changes
// nothing; any other 连接 ends the attempt and its tries and starts anew.
// Once a connection has brought a picture, losing it (closed, reset, an
// error, or no byte for 10 s, also while trying again) makes the connection
// try again by itself, the same way, after the waits of
// ReconnectionSchedule, until 断开, another 连接 or the end.
class StreamConnection : public QObject
{
    Q_OBJECT

public:
    enum class Status { Connecting, Stopped, SocketError, InvalidPort };
    Q_ENUM(Status)

    static constexpr std::chrono::seconds SilenceLimit{10};

    // The socket's images are cut out of frameBuffer, which the connection
    // empties and fills while the window holds its lock.
    StreamConnection(QTcpSocket *socket, QByteArray &frameBuffer, QObject *parent = nullptr);
    ~StreamConnection() override;

    // Connects to the address and port typed.
    void open(const QString &address, const QString &portText);
    // Ends the attempt and the tries to come; the receive buffer is emptied.
    void stop();
    // Whether every decoded picture of a video stream is delivered (while
    // recording), or only the newest when the receiver falls behind.
    void setKeepEveryFrame(bool keep);

    // The socket's connected(), readyRead() and errorOccurred(), for the
    // attempt that uses it.
    void sendRequest();
    void readSocket();
    void handleSocketError();

signals:
    void statusChanged(StreamConnection::Status status);
    // The images that one delivery completed, oldest first.
    void imagesReceived(const QList<QByteArray> &images);
    // A picture decoded from a video stream, with the time it arrived.
    void pictureReceived(const QImage &picture, const QDateTime &arrived);

private:
    // Idle: nothing runs. Connecting: an attempt, no picture from it yet.
    // Streaming: an attempt that brought pictures. Waiting: for the next try.
    enum class State { Idle, Connecting, Streaming, Waiting };

    void setState(State next);
    void begin(std::unique_ptr<StreamAttempt> next);
    void beginAtTarget();
    void endAttempt();
    BareRequestAttempt *bareAttempt() const;
    void takeImages(const QList<QByteArray> &images);
    void takePicture(const QImage &picture, const QDateTime &arrived);
    void pictureCame();
    void heard();
    void lose();
    void tryAgain();
    void endSilence();

    QTcpSocket *const socket;
    QByteArray &frameBuffer;
    CameraAddress target;
    std::unique_ptr<StreamAttempt> attempt;
    State state = State::Idle;
    bool showedPicture = false; // since 连接: losing the stream is then retried
    bool keepEveryFrame = false;
    ReconnectionSchedule schedule;
    QTimer reconnectTimer;
    QTimer silenceTimer;
};
