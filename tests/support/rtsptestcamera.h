// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include "cameraprocess.h"

// The RTSP test camera (rtspcam) on a free loopback port, or the one its
// arguments name; camsim's numbered picture as H.264, H.265 or motion JPEG.
class RtspTestCamera : public CameraProcess
{
public:
    RtspTestCamera();

    // Starts it with these options (see rtspcam --help) and waits until it listens.
    bool start(const QStringList &arguments);
    // rtsp://127.0.0.1:PORT/stream
    QString url(const QString &path = QStringLiteral("/stream")) const;
    // The RTSP connections it has taken so far.
    int connections();
    // The frame numbers it has sent, with --log-frames, and when (ms since the epoch).
    QList<QPair<int, qint64>> framesSent();

    // Whether the camera was built (GStreamer's RTSP server was found).
    static bool isAvailable();
};
