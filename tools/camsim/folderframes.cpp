// SPDX-License-Identifier: MIT
#include "folderframes.h"

#include <QDir>
#include <QFile>

FolderFrames::FolderFrames(const QString &folder)
{
    // Failures are reported through errorText; a missing folder leaves files empty.
    const QDir dir(folder);
    if (!dir.exists()) {
        errorText = QStringLiteral("no such folder: %1").arg(folder);
        return;
    }
    // Only readable regular files, sorted by name, each read whole into memory; files that cannot
    // be opened or lack the FF D8 start go to skippedFiles with the reason.
    const QStringList names = dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                            QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            skippedFiles << QStringLiteral("%1 (%2)").arg(name, file.errorString());
            continue;
        }
        const QByteArray bytes = file.readAll();
        if (!bytes.startsWith("\xFF\xD8")) {
            skippedFiles << QStringLiteral("%1 (not a JPEG)").arg(name);
            continue;
        }
        files << bytes;
    }
    if (files.isEmpty())
        errorText = QStringLiteral("no readable *.jpg or *.jpeg file in %1").arg(folder);
}

QByteArray FolderFrames::frame(quint64 number)
{
    if (files.isEmpty())
        return QByteArray();
    // Frames count from 1 and wrap: with 3 files, frames 1, 4 and 7 give the first file; frame 0
    // is treated like frame 1.
    const quint64 index = (number == 0 ? 0 : number - 1) % quint64(files.size());
    return files.at(qsizetype(index));
}
