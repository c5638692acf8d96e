#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

// The first video stream of a file as ffprobe reports it, after decoding every
// frame: codec_name, width, height, r_frame_rate, nb_read_frames, and the
// frame count of the file's header, nb_frames ("N/A" when it gives none).
// Empty when ffprobe fails; *error then says why.
QMap<QString, QString> probeVideo(const QString &path, QString *error);

// The frames in the file's first video stream, counted by reading it through
// without decoding; for a recording still being written too. -1 when
// ffprobe cannot read it.
int countFramesOnDisk(const QString &path);

// Every frame of the video as ffmpeg decodes it, in order, none dropped or
// repeated. Empty when ffmpeg fails; *error then says why.
QList<QImage> decodeFrames(const QString &path, QString *error);
