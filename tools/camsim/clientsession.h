// SPDX-License-Identifier: MIT
#pragma once

#include "cameraoptions.h"
#include "peerconnection.h"
#include "randombytes.h"
#include "streamformat.h"
#include "streamrequest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class CameraServer;
class FrameSource;

// One client's connection: reads its requests and sends it its own stream,
// frames counted from 1 (or on from the camera's last frame). Deletes
// itself when the connection is gone.
class ClientSession : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of the connected descriptor.
    ClientSession(int descriptor, const CameraOptions &options, FrameSource &frames,
                  CameraServer &server);

    // Closes the connection after what is already on its way.
    void dropConnection(const QString &reason);

private:
    enum class State { AwaitingRequest, Streaming, Stopped, Closing };
    enum class Route { Stream, Snapshot, Redirect, RedirectBack, NotFound };

    void readRequest(const QByteArray &bytes);
    void answerRequests();
    void answer(const StreamRequest &parsed, StreamRequest::Status status);
    bool refuse(const StreamRequest &parsed, StreamRequest::Status status);
    Route route(const StreamRequest &parsed) const;
    bool authorize(const StreamRequest &parsed);
    void peerStoppedSending();
    void startStream();
    void startFrames();
    void startFlood();
    void captureOnSchedule();
    void captureWhileDrained();
    void captureFrame();
    QByteArray body(const QByteArray &bytes, qsizetype jpegEnd = -1);
    void writePending();
    void flood();
    void stopSending(const QString &reason);
    void closeAfter(const QByteArray &bytes, const QString &reason);
    void stopTimers();
    void log(const QString &message) const;

    const CameraOptions &options;
    FrameSource &frames;
    CameraServer &server;
    const StreamFormat format;
    PeerConnection connection;
    RandomBytes random;

    State state = State::AwaitingRequest;
    QByteArray request;
    QByteArray pending;
    int pendingFrames = 0;
    quint64 framesSent = 0;  // on this connection
    quint64 frameNumber = 0; // the number on the last picture
    bool chunked = false;

    QElapsedTimer clock;
    qint64 scheduleStartNs = 0;
    quint64 scheduledFrames = 0;
    qint64 floodBytesSent = 0;

    QTimer captureTimer;
    QTimer drainTimer;
    QTimer floodTimer;
    QTimer durationTimer;
};
