// SPDX-License-Identifier: MIT
#include "recorder/recovery/durablefile.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Opens the path only to fsync it. The descriptor is closed whatever the sync returns, and a
// failed open counts as not synced.
bool syncOpened(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}
}

bool syncFile(const QString &path)
{
    return syncOpened(path, O_RDONLY);
}

bool syncFolderOf(const QString &path)
{
    // O_DIRECTORY makes the open fail unless the path is a folder; fsync on the folder makes the
    // entries made in it durable.
    return syncOpened(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
}
