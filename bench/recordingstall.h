// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// How long recording holds up the event loop while frames go to the disk at
// 20 fps and the recorder syncs the open file from its worker thread.
struct RecordingStall
{
    int frames = 0;
    double medianMs = 0;   // record() per frame, wall time
    double p99Ms = 0;
    double worstMs = 0;    // the worst frame apart from the hourly cut
    double cutMs = 0;      // the frame that finished one part and opened the next
    double syncMedianMs = 0; // fdatasync of one second of frames, as the worker does it
    double syncWorstMs = 0;
    QString fileSystem;
    QString problem;
};

// Records the frame for the given time into a folder beside workFolder; with
// busyDisk another thread keeps writing and syncing a large file on the same
// disk meanwhile.
RecordingStall measureRecordingStall(const QByteArray &jpeg, const QString &workFolder, double seconds, bool busyDisk);
