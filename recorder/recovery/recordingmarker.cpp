// SPDX-License-Identifier: MIT
#include "recorder/recovery/recordingmarker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A recording "/d/x.avi" gets the marker "/d/.x.avi.unfinished"; the leading dot hides it.
const QString MarkerSuffix = QStringLiteral(".unfinished");

// An open descriptor of the file, locked for this process alone; -1 when the
// file is missing or another process holds it.
int openLocked(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // LOCK_NB makes the lock fail at once when another process holds it, instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}

RecordingMarker::~RecordingMarker()
{
    if (fd >= 0)
        ::close(fd);
}

// The marker is unlinked before its descriptor closes, so the lock lasts until the name is gone.
void RecordingMarker::remove()
{
    if (fd < 0)
        return;
    ::unlink(QFile::encodeName(path).constData());
    ::close(fd);
    // With fd at -1, a later remove() and the destructor do nothing.
    fd = -1;
}

QString RecordingMarker::markerPath(const QString &recordingPath)
{
    const QFileInfo recording(recordingPath);
    return recording.dir().filePath(u'.' + recording.fileName() + MarkerSuffix);
}

QStringList RecordingMarker::markedRecordings(const QDir &folder)
{
    QStringList recordings;
    // Lists hidden files ending in the suffix, sorted by name. Each name loses its leading dot and
    // the suffix, so ".x.avi.unfinished" gives "x.avi".
    const QStringList markers = folder.entryList({QStringLiteral(".*") + MarkerSuffix}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &marker : markers) {
        const QString name = marker.mid(1).chopped(MarkerSuffix.size());
        // A marker with nothing between its dot and the suffix names no recording and is skipped.
        if (!name.isEmpty())
            recordings.append(folder.filePath(name));
    }
    return recordings;
}

std::unique_ptr<RecordingMarker> RecordingMarker::create(const QString &recordingPath, bool *taken)
{
    std::unique_ptr<RecordingMarker> marker(new RecordingMarker);
    marker->path = markerPath(recordingPath);
    // No other process can hold a file that this create made.
    marker->fd = ::open(QFile::encodeName(marker->path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    *taken = marker->fd < 0 && errno == EEXIST;
    // On failure, *taken tells the caller whether another marker had the name (EEXIST) or the
    // create failed for another reason.
    if (marker->fd < 0)
        return nullptr;
    if (::flock(marker->fd, LOCK_EX | LOCK_NB) != 0) {
        // remove() unlinks the marker this call made, so it does not linger.
        marker->remove();
        return nullptr;
    }
    return marker;
}

std::unique_ptr<RecordingMarker> RecordingMarker::claim(const QString &recordingPath)
{
    std::unique_ptr<RecordingMarker> marker(new RecordingMarker);
    marker->path = markerPath(recordingPath);
    // Without O_CREAT a missing marker is not made, and a marker locked by a running process is
    // refused.
    marker->fd = openLocked(marker->path, O_RDWR);
    if (marker->fd < 0)
        return nullptr;
    // Another process may have finished with it and removed it before the lock came.
    struct stat held;
    struct stat named;
    // A matching inode and device mean the locked file is still the one the name points at.
    // Otherwise the marker returned as null is destroyed, which closes the descriptor.
    if (::fstat(marker->fd, &held) != 0 || ::stat(QFile::encodeName(marker->path).constData(), &named) != 0
        || held.st_ino != named.st_ino || held.st_dev != named.st_dev)
        return nullptr;
    return marker;
}
