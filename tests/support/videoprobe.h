#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

// The first video stream of a file as ffprobe reports it after decoding
// every packet.
struct VideoProbe
{
    bool readable = false; // ffprobe ran and found a video stream
    QString codec;         // "mjpeg"
    QSize size;
    QString frameRate;     // "20/1"
    int frames = -1;       // frames decoded; 0 for a stream without frames
    double duration = -1;  // seconds, as the container says
    QString report;        // the command and what ffprobe said: why it failed, or its warnings

    // "mjpeg 320x240 at 20/1, 7 frames", or the report when ffprobe found no video.
    QString summary() const;
};

VideoProbe probeVideo(const QString &file);

// Every frame of the video as ffmpeg decodes it, in order, none dropped or
// repeated. Empty when ffmpeg fails; *error then says why.
QList<QImage> decodeFrames(const QString &file, QString *error = nullptr);
