// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTemporaryDir>

#include "cameraprocess.h"

// VLC's HTTP streaming output on a free loopback port, serving a motion-JPEG
// clip in a loop as multipart JPEGs, or its RTSP server serving a clip's
// video over RTP, which it sends over UDP only (a TCP SETUP gets 461). VLC
// refuses to run as root, so under root it runs as the user nobody, who must
// be able to read the clip.
class VlcCamera : public CameraProcess
{
public:
    VlcCamera();

    // Starts it and waits until it accepts connections.
    bool start(const QString &clip);
    // The same for rtsp://127.0.0.1:PORT/stream.
    bool startRtsp(const QString &clip);

private:
    bool run(const QString &clip, const QString &streamOutput, quint16 port);

    QTemporaryDir home;
};
