// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "frames/framesize.h"

struct _IplImage;
typedef struct _IplImage IplImage;
class AviVideoWriter;
class QDir;
class QTime;
class RecordingFlusher;
class RecordingMarker;

constexpr double VideoFramesPerSecond = 20.0;
// A part of a recording stays a plain AVI file, below the size where AVI
// needs the OpenDML extension.
constexpr qint64 PartSizeLimit = qint64(1) << 30;

// "09-05-03.avi" for 09:05:03.
QString recordingFileName(const QTime &time);

// The recording name for the time that no file in the folder has yet:
// "09-05-03.avi", else "09-05-03-1.avi", "09-05-03-2.avi", ...
QString freeRecordingName(const QDir &folder, const QTime &time);

// The recorder of the process. It alone sets the process-wide videoWriter
// and recording (recorderstate.h).
//
// A recording's timeline is the clock: the file is a nominal 20 frames per
// second, and each frame goes into the 50 ms slot of the moment it is
// recorded, counted from the moment its file was started, or into the next
// free slot when frames come faster. Slots without a frame show the frame
// before. A recording is cut into parts, each a file of its own, at every
// full hour of the local clock and before a part would pass PartSizeLimit;
// a new part is named after the time of its first frame. While a part is
// open, what was written reaches the disk at least every second.
class VideoRecorder
{
public:
    using Clock = std::function<QDateTime()>;

    static VideoRecorder &instance();

    // Finishes an open recording, then opens a new one. On success the
    // writer is set and recording is on; on failure (the file cannot be
    // created, or its disk is nearly full) both stay off. A recording still
    // open when the process calls exit() is finished then.
    bool start(const QString &fileName);

    // Turns recording off and finishes the open file, if any: the last frame
    // shows until now, the index and header are written and it is flushed
    // to the disk.
    void stop();

    bool isRecording() const;

    // While recording, appends a stamped frame at 320x240, scaled with its
    // aspect ratio kept and padded; an empty raster adds no frame. False when
    // recording had to stop: the disk has become nearly full (the recording
    // is then finished, while there is still room for the rest of the file),
    // or the next part could not be opened.
    bool record(const IplImage *raster);

    // The clock that times the frames and parts; QDateTime::currentDateTime
    // unless set. An empty function sets that one back.
    void setClock(Clock clock);
    // The size above which a part is cut; PartSizeLimit unless set.
    void setPartSizeLimit(qint64 bytes);

private:
    VideoRecorder();
    ~VideoRecorder();
    bool openPart(const QString &fileName, qint64 startMs);
    void finishPart(qint64 endMs);
    bool isDueForCut(qint64 nowMs, long long slot) const;
    // The clock's time: the one set, or the system's.
    QDateTime now() const;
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
    int framesSinceSpaceCheck = 0;
    cv::Mat padded;
    std::vector<uchar> jpeg;
    bool finishesAtExit = false;
};
