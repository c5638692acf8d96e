// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include "cameraprocess.h"

// How many lines of camsim --verbose's output tell of the event, such as
// " connected", " gone" or " request \"".
int countCamsimEvents(const QByteArray &output, const QByteArray &event);

// The simulated camera (camsim) on a loopback port, for one test.
class SimulatedCamera : public CameraProcess
{
public:
    SimulatedCamera();

    // Starts it with these options on the loopback address (127.0.0.1
    // unless given), on the port or, with 0, on a free one, and waits until
    // it listens.
    bool start(const QStringList &options, quint16 port = 0, const QString &address = QStringLiteral("127.0.0.1"));
};
