// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <memory>

class QDir;
class QTime;
class RecordingMarker;

// "09-05-03.avi" for 09:05:03.
QString recordingFileName(const QTime &time);

// A recording's name, taken in its folder: the file is there, empty, and
// this process holds its marker.
struct TakenName
{
    TakenName();
    TakenName(TakenName &&) noexcept;
    TakenName &operator=(TakenName &&) noexcept;
    ~TakenName();

    bool isValid() const { return marker != nullptr; }

    QString path;
    std::unique_ptr<RecordingMarker> marker;
};

// Takes the name in the folder, or when a file or a marker has it already,
// the first free one of "NAME-1.avi", "NAME-2.avi", ...: the marker and then
// the file are made by exclusive creates, so that two programs recording
// into one folder never take the same name, and the folder is synced, so
// that both names outlast a power cut. Invalid when no file can be made.
TakenName takeRecordingName(const QDir &folder, const QString &name);
