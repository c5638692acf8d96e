// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// The first video stream of a file as ffprobe reports it after decoding
// every packet.
struct VideoProbe
{
    bool readable = false; // ffprobe ran and found a video stream
    QString codec;         // "mjpeg"
    QSize size;
    QString frameRate;     // "20/1"
    int frames = -1;       // frames decoded; 0 for a stream without frames
    int headerFrames = -1; // frames the file's header gives; 0 when it gives none (a file left unfinished)
    double duration = -1;  // seconds, as the container says
    QString report;        // the command and what ffprobe said: why it failed, or its warnings

    // "mjpeg 320x240 at 20/1, 7 frames", or the report when ffprobe found no video.
    QString summary() const;
};

VideoProbe probeVideo(const QString &file);

// The frames in the file's first video stream, counted by reading it through
// without decoding; for a recording still being written too. -1 when
// ffprobe cannot read it.
int countFramesOnDisk(const QString &file);

// The time stamp of each frame in the file's first video stream, in frame
// durations (the slots of the timeline); empty chunks are no frames. Empty
// when ffprobe fails.
QList<qint64> frameSlots(const QString &file);

// Every frame of the video as ffmpeg decodes it, in order, none dropped or
// repeated. Empty when ffmpeg fails; *error then says why.
QList<QImage> decodeFrames(const QString &file, QString *error = nullptr);

// The recordings (*.avi) in the folder, by name.
QStringList recordingsIn(const QString &folder);

// The checksum of every video packet, in order, as ffmpeg reads the file;
// one line saying why when ffmpeg fails.
QStringList packetChecksums(const QString &path);
