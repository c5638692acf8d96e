#pragma once

#include <QString>
#include <QStringList>

class QDir;

struct RepairOutcome
{
    enum Result {
        Repaired,        // rewritten whole, with every complete frame
        AlreadyFinished, // left as it is
        Missing,         // no such file
        NothingToSave,   // no AVI header to go by; left as it is
        Failed,          // could not be read or rewritten now; left as it is
    };
    Result result = Missing;
    int frames = 0;
    QString detail;
};

// Whether the AVI file was finished: its RIFF chunks, whose sizes the writer
// sets last, cover the file exactly.
bool isFinishedAvi(const QString &path);

// Makes a recording that was cut short play whole: every complete frame on
// the disk is copied, unchanged and in order, into a new AVI file beside it,
// with its index and header counts; that file then replaces the recording in
// one rename. A finished file is not touched, and the original stays as it
// is whenever the repair fails.
RepairOutcome repairRecording(const QString &path);

// Repairs the recordings that this program left unfinished in the folder
// (see RecordingMarker) and tells the user through the debug output. Returns
// the paths of the files repaired.
QStringList repairUnfinishedRecordings(const QDir &folder);
