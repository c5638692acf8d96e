// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <vector>

class AviVideoWriter;
class QDir;
class RecordingFlusher;
class RecordingMarker;

constexpr double VideoFramesPerSecond = 20.0;
// The size of every recorded frame.
constexpr int VideoFrameWidth = 320;
constexpr int VideoFrameHeight = 240;
// A part of a recording stays a plain AVI file, below the size where AVI
// needs the OpenDML extension.
constexpr qint64 PartSizeLimit = qint64(1) << 30;

// The recorder of the process. It alone sets the process-wide videoWriter
// and recording (recorderstate.h), and it picks the name of every file.
//
// A recording's timeline is the clock: the file is a nominal 20 frames per
// second, and each frame goes into the 50 ms slot of the moment it is
// recorded, counted from the moment its file was started, or into the next
// free slot when frames come faster. Slots without a frame show the frame
// before. A recording is cut into parts, each a file of its own, at every
// full hour of the local clock and before a part would pass PartSizeLimit;
// a new part is named after the time of its first frame, and a name already
// taken in the folder gets "-1", "-2", ... When the clock is set back, the
// timeline goes on where it was and the next full hour is worked out anew.
// While a part is open, what was written reaches the disk at least every
// second.
//
// The first write or sync that fails ends the recording: what was written
// stays a playable file, finished, or marked for the next start's repair.
class VideoRecorder
{
public:
    using Clock = std::function<QDateTime()>;

    static VideoRecorder &instance();

    // Finishes an open recording, then starts a new one in the folder, named
    // after the clock's time of day ("09-05-03.avi"). On success the writer
    // is set and recording is on; on failure (the open recording could not
    // be finished, no file can be created, or its disk is nearly full) both
    // stay off. A recording still open when the process calls exit() is
    // finished then.
    bool startIn(const QDir &folder);
    // The same, with the first part named fileName, or NAME-1.avi, ... when
    // that name is taken.
    bool start(const QString &fileName);

    // Turns recording off and finishes the open file, if any: the last frame
    // shows until now, or until the full hour or size limit where the part
    // would have been cut; the index and header are written and it is synced
    // to the disk. False when the file could not be finished or synced: it
    // then keeps its marker, and the next start repairs it.
    bool stop();

    bool isRecording() const;

    // While recording, appends a stamped frame (8-bit, 3 channels, blue,
    // green, red) at 320x240, scaled with its aspect ratio kept and padded;
    // an empty frame adds none. False when recording had to stop: a write
    // or a sync failed, the disk has become nearly full (the recording is
    // then finished, while there is still room for the rest of the file), or
    // the next part could not be opened.
    bool record(const cv::Mat &frame);

    // The clock that times the frames and parts; QDateTime::currentDateTime
    // unless set. An empty function sets that one back.
    void setClock(Clock clock);
    // The size above which a part is cut; PartSizeLimit unless set.
    void setPartSizeLimit(qint64 bytes);

private:
    VideoRecorder();
    ~VideoRecorder();
    bool begin(const QDir &folder, const QString &name);
    bool openPart(const QDir &folder, const QString &name, qint64 startMs);
    bool finishPart(qint64 endMs);
    // Ends the recording after a failure; always false.
    bool endAfterFailure();
    bool isDueForCut(qint64 nowMs, long long slot) const;
    // The clock's time: the one set, or the system's.
    QDateTime now() const;
    // The clock's time for the timeline, which a step back moves with it.
    qint64 timelineNow();
    long long slotAt(qint64 ms) const;
    const cv::Mat &atVideoSize(const cv::Mat &frame);
    AviVideoWriter *writer() const;

    Clock clock;
    qint64 partSizeLimit = PartSizeLimit;
    std::unique_ptr<RecordingFlusher> flusher;
    QString path;
    std::unique_ptr<RecordingMarker> marker;
    qint64 partStartMs = 0; // the clock at slot 0 of the open part
    qint64 nextHourMs = 0;  // the first full hour after the part's start
    qint64 lastMs = 0;      // the clock when last read for the timeline
    int framesSinceSpaceCheck = 0;
    cv::Mat padded;
    std::vector<uchar> jpeg;
    bool finishesAtExit = false;
};
