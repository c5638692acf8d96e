#pragma once

#include <QString>

#include <opencv2/core/mat.hpp>

#include <memory>

#include "frames/framesize.h"

struct _IplImage;
typedef struct _IplImage IplImage;
class QDir;
class QTime;
class RecordingMarker;

constexpr double VideoFramesPerSecond = 20.0;

// "09-05-03.avi" for 09:05:03.
QString recordingFileName(const QTime &time);

// The recording name for the time that no file in the folder has yet:
// "09-05-03.avi", else "09-05-03-1.avi", "09-05-03-2.avi", ...
QString freeRecordingName(const QDir &folder, const QTime &time);

// The recorder of the process. It alone sets the process-wide videoWriter
// and recording (recorderstate.h).
class VideoRecorder
{
public:
    static VideoRecorder &instance();

    // Finishes an open recording, then opens a new one. On success the
    // writer is set and recording is on; on failure (the file cannot be
    // created, or its disk is nearly full) both stay off. A recording still
    // open when the process calls exit() is finished then.
    bool start(const QString &fileName);

    // Turns recording off and finishes the open file, if any: its index and
    // header are written and it is flushed to the disk.
    void stop();

    bool isRecording() const;

    // While recording, appends a stamped frame at 320x240, scaled with its
    // aspect ratio kept and padded; an empty raster adds no frame. False when
    // the disk has become nearly full: the recording is then finished, while
    // there is still room for the rest of the file, and recording is off.
    bool record(const IplImage *raster);

private:
    VideoRecorder() = default;
    void writeAtVideoSize(const cv::Mat &frame);

    QString path;
    std::unique_ptr<RecordingMarker> marker;
    int framesSinceSpaceCheck = 0;
    cv::Mat padded;
    bool finishesAtExit = false;
};
