// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

// One try at the camera's stream, one way in. It reports what it brings by
// its signals, and nothing once ended.
class StreamAttempt : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    // Ends the try at once; nothing is reported.
    virtual void end() = 0;

signals:
    // A byte came from the camera.
    void heard();
    // The JPEG images that one delivery completed, oldest first.
    void imagesReceived(const QList<QByteArray> &images);
    // The stream ended, or never began; why goes to the debug output.
    void ended();
};
