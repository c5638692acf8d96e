// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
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
    // Whether every decoded picture is delivered (recording), or only the
    // newest when the receiver falls behind. Images cut from a stream are
    // always delivered together.
    virtual void setKeepEveryFrame(bool) {}

signals:
    // A byte came from the camera.
    void heard();
    // The JPEG images that one delivery completed, oldest first.
    void imagesReceived(const QList<QByteArray> &images);
    // A picture decoded from a video stream, with the time it arrived.
    void pictureReceived(const QImage &picture, const QDateTime &arrived);
    // The stream ended, or never began; why goes to the debug output.
    void ended();
};
