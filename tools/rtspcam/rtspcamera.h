// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <memory>

typedef struct _GstRTSPServer GstRTSPServer;
class TestPattern;

// What the camera serves and how it behaves.
struct RtspCameraOptions
{
    enum class Codec { H264, H265, Mjpeg };
    enum class Auth { None, Basic, Digest };
    enum class Transports { Both, TcpOnly, UdpOnly };

    Codec codec = Codec::H264;
    QString path = QStringLiteral("/stream");
    quint16 port = 0; // 0: a free one
    QSize size{320, 240};
    int fps = 20;
    Auth auth = Auth::None;
    QString user;
    QString password;
    Transports transports = Transports::Both;
    int silentAfterFrames = 0; // > 0: sends no more frames after these, keeping the session
    int restartEverySeconds = 0; // > 0: drops every client this often, as a camera that restarts
    bool logFrames = false;
};

// An RTSP camera on 127.0.0.1 built on GStreamer's RTSP server: camsim's
// numbered test picture, encoded by x264, x265 or jpegenc, one pipeline per
// client, each counting its frames from 1.
class RtspCamera
{
public:
    explicit RtspCamera(const RtspCameraOptions &options);
    ~RtspCamera();

    // Listens; false with error() when it cannot.
    bool start();
    quint16 port() const;
    QString error() const { return lastError; }

    const RtspCameraOptions &options() const { return settings; }
    // The raw BGRx pixels of frame `number`.
    QByteArray picture(quint64 number) const;

private:
    QByteArray launchLine() const;

    RtspCameraOptions settings;
    std::unique_ptr<TestPattern> pattern;
    GstRTSPServer *server = nullptr;
    unsigned restartTimer = 0;
    QString lastError;
};
