// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTemporaryDir>

#include "cameraprocess.h"

// VLC's HTTP streaming output on a free loopback port, serving a motion-JPEG
// clip in a loop as multipart JPEGs. VLC refuses to run as root, so under
// root it runs as the user nobody, who must be able to read the clip.
class VlcCamera : public CameraProcess
{
public:
    VlcCamera();

    // Starts it and waits until it accepts connections.
    bool start(const QString &clip);

private:
    QTemporaryDir home;
};
