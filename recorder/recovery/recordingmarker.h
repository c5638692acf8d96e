// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QDir;

// A hidden file beside a recording, ".NAME.unfinished", that says this
// program has the recording NAME open. It is made before the recording's
// first byte and removed once the recording is finished and on the disk, so
// one left behind names a recording that a crash, kill -9 or power cut cut
// short. The recording process holds a lock on it, which the system drops
// when the process ends however it ends: a marker still locked belongs to a
// recording that is open right now.
class RecordingMarker
{
public:
    // Lets go of the marker, which stays on the disk.
    ~RecordingMarker();
    RecordingMarker(const RecordingMarker &) = delete;
    RecordingMarker &operator=(const RecordingMarker &) = delete;

    // The recording is finished: the marker goes.
    void remove();

    // Makes and locks a new marker for the recording at this path, unless
    // one is there already (*taken is then set), held or not; null when it
    // cannot be made. Neither it nor its folder is synced yet.
    static std::unique_ptr<RecordingMarker> create(const QString &recordingPath, bool *taken);

    static QString markerPath(const QString &recordingPath);
    // The recordings in the folder that have a marker, held or not.
    static QStringList markedRecordings(const QDir &folder);
    // Takes the marker of a recording that no running process holds; null
    // when it is gone or held.
    static std::unique_ptr<RecordingMarker> claim(const QString &recordingPath);

private:
    RecordingMarker() = default;

    QString path;
    int fd = -1;
};
