// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

class QDir;

struct RepairOutcome
{
    enum Result {
        Repaired,        // rewritten whole, with every complete frame
        AlreadyFinished, // left as it is
        Missing,         // no such file
        NothingToSave,   // no AVI header to go by; left as it is
        Failed,          // could not be read or rewritten now; left as it is
        Cancelled,       // stopped when asked; left as it is
    };
    Result result = Missing;
    int frames = 0;
    QString detail;
};

// Makes a recording that was cut short play whole: every complete frame on
// the disk is copied, unchanged and in order, into a new AVI file beside it,
// in the slot of its time stamp (so a gap stays a gap, as does a frame that
// was not whole), with its index and header counts; that file then replaces the recording in
// one rename. A finished file is not touched, and the original stays as it
// is whenever the repair fails or is cancelled (cancel set, from any thread).
RepairOutcome repairRecording(const QString &path, const std::atomic_bool *cancel = nullptr);

// Repairs the recordings that this program left unfinished in the folder
// (see RecordingMarker) and tells the user through the debug output, after
// removing the copies that a repair cut short by a crash left. Returns
// the paths of the files repaired. Stops at the next read once cancel is set.
QStringList repairUnfinishedRecordings(const QDir &folder, const std::atomic_bool *cancel = nullptr);
