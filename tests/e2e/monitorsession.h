// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "monitorwindow.h"
#include "simulatedcamera.h"

// The camera, started with a test's options, and the monitor, started in a
// folder of its own on the test's display and aimed at the camera.
struct MonitorSession
{
    MonitorSession();

    // A camera with frames > 0 sends that many at 20 fps. False, with the
    // error set, when the camera or the monitor does not run.
    bool start(const QStringList &cameraOptions, int frames = 0);

    SimulatedCamera camera;
    QTemporaryDir folder;
    MonitorWindow monitor;
    QString error;
};
