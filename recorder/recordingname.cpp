// SPDX-License-Identifier: MIT
#include "recorder/recordingname.h"

#include <QDir>
#include <QFile>
#include <QTime>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "recorder/recovery/durablefile.h"
#include "recorder/recovery/recordingmarker.h"

namespace {
// Past this many taken names the folder is taken to be unusable.
constexpr int MostCounters = 10000;

// Inserts "-counter" before the last dot, so "a.b.avi" with 2 gives "a.b-2.avi". A name with no
// dot, or only a leading one, gets the number at its end.
QString numbered(const QString &name, int counter)
{
    if (counter == 0)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    return QStringLiteral("%1-%2%3").arg(stem).arg(counter).arg(suffix);
}

// Creates the empty file, unless it exists (*taken is then set).
bool createNew(const QString &path, bool *taken)
{
    // O_EXCL makes the create fail with EEXIST when the name exists, so two processes never both
    // create it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    *taken = fd < 0 && errno == EEXIST;
    // A failed close also counts as failure.
    return fd >= 0 && ::close(fd) == 0;
}
}

QString recordingFileName(const QTime &time)
{
    // For a QTime, Qt::TextDate gives HH:mm:ss; the colons are replaced because some file systems
    // reject them.
    QString name = time.toString(Qt::TextDate) + QStringLiteral(".avi");
    name.replace(u':', u'-');
    return name;
}

TakenName::TakenName() = default;
TakenName::TakenName(TakenName &&) noexcept = default;
TakenName &TakenName::operator=(TakenName &&) noexcept = default;
TakenName::~TakenName() = default;

TakenName takeRecordingName(const QDir &folder, const QString &name)
{
    TakenName taken;
    // A working folder that was removed has no path.
    if (folder.absolutePath().isEmpty())
        return taken;
    // Counter 0 tries the name itself, then up to 10000 numbered names follow.
    for (int counter = 0; counter <= MostCounters; ++counter) {
        const QString path = folder.absoluteFilePath(numbered(name, counter));
        bool isTaken = false;
        // The marker is taken before the file, so a name whose marker exists is skipped even when
        // its file is gone.
        std::unique_ptr<RecordingMarker> marker = RecordingMarker::create(path, &isTaken);
        if (!marker) {
            if (isTaken)
                continue;
            return taken;
        }
        const bool created = createNew(path, &isTaken);
        if (!created) {
            // A file someone else made keeps its name; only a file this call may have created is
            // removed.
            if (!isTaken)
                QFile::remove(path);
            // The marker goes in both cases, so the next counter starts clean.
            marker->remove();
            if (isTaken)
                continue;
            return taken;
        }
        // One sync of the folder makes both names durable.
        if (!syncFolderOf(path)) {
            QFile::remove(path);
            marker->remove();
            return taken;
        }
        taken.path = path;
        taken.marker = std::move(marker);
        return taken;
    }
    return taken;
}
