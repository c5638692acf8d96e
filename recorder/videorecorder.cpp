#include "recorder/videorecorder.h"

#include <QDir>
#include <QFileInfo>
#include <QSize>
#include <QStorageInfo>
#include <QTime>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <memory>

#include "recorder/avioutput.h"
#include "recorder/avivideowriter.h"
#include "recorder/recorderstate.h"
#include "recorder/recovery/durablefile.h"
#include "recorder/recovery/recordingmarker.h"

namespace {
// Room kept free on the recording's disk, so that the writer's buffered
// frames and the file's index still fit when the recording is finished.
constexpr qint64 ReservedDiskSpace = 8 * 1024 * 1024;
constexpr int FramesBetweenSpaceChecks = 20;

bool hasRoomToRecord(const QString &folder)
{
    const QStorageInfo storage(folder);
    return !storage.isValid() || storage.bytesAvailable() >= ReservedDiskSpace;
}

std::unique_ptr<cv::VideoWriter> openWriter(const QString &fileName)
{
    auto writer = std::make_unique<AviVideoWriter>(fileName, VideoFramesPerSecond,
                                                   cv::Size(FrameWidth, FrameHeight));
    if (!writer->isOpened())
        return nullptr;
    return writer;
}

void finishAtExit()
{
    VideoRecorder::instance().stop();
}
}

VideoRecorder &VideoRecorder::instance()
{
    static VideoRecorder recorder;
    return recorder;
}

bool VideoRecorder::isRecording() const
{
    return recording;
}

bool VideoRecorder::start(const QString &fileName)
{
    stop();
    // The working folder may change while recording.
    const QFileInfo file(fileName);
    if (!hasRoomToRecord(file.absolutePath()))
        return false;
    auto newMarker = std::make_unique<RecordingMarker>(file.absoluteFilePath());
    if (!newMarker->isValid())
        return false;
    std::unique_ptr<cv::VideoWriter> writer = openWriter(file.absoluteFilePath());
    if (!writer) {
        newMarker->remove();
        return false;
    }
    // Registered once a writer exists, so that it runs before anything set up
    // earlier is torn down: exit() from anywhere, such as Qt's when the
    // display goes away, still finishes the file.
    if (!finishesAtExit)
        finishesAtExit = std::atexit(finishAtExit) == 0;
    videoWriter = writer.release();
    recording = true;
    path = file.absoluteFilePath();
    marker = std::move(newMarker);
    framesSinceSpaceCheck = 0;
    return true;
}

void VideoRecorder::stop()
{
    recording = false;
    if (!videoWriter)
        return;
    videoWriter->release();
    delete videoWriter;
    videoWriter = nullptr;
    if (syncFile(path))
        syncFolderOf(path);
    // A file that did not reach the disk keeps its marker, for the next start.
    if (isFinishedAvi(path))
        marker->remove();
    marker.reset();
    path.clear();
}

void VideoRecorder::writeAtVideoSize(const cv::Mat &frame)
{
    if (frame.cols == FrameWidth && frame.rows == FrameHeight) {
        videoWriter->write(frame);
        return;
    }
    padded.create(FrameHeight, FrameWidth, CV_8UC3);
    padded.setTo(cv::Scalar::all(0));
    const QSize fitted = QSize(frame.cols, frame.rows)
                             .scaled(FrameWidth, FrameHeight, Qt::KeepAspectRatio)
                             .expandedTo(QSize(1, 1));
    const cv::Rect area((FrameWidth - fitted.width()) / 2, (FrameHeight - fitted.height()) / 2,
                        fitted.width(), fitted.height());
    cv::Mat target = padded(area);
    const bool shrinking = fitted.width() < frame.cols;
    cv::resize(frame, target, target.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    videoWriter->write(padded);
}

bool VideoRecorder::record(const IplImage *raster)
{
    if (!videoWriter || raster->width == 0 || raster->height == 0)
        return true;
    writeAtVideoSize(cv::cvarrToMat(raster, false));
    if (++framesSinceSpaceCheck < FramesBetweenSpaceChecks)
        return true;
    framesSinceSpaceCheck = 0;
    if (hasRoomToRecord(QFileInfo(path).absolutePath()))
        return true;
    stop();
    return false;
}

QString recordingFileName(const QTime &time)
{
    QString name = time.toString(Qt::TextDate) + QStringLiteral(".avi");
    name.replace(u':', u'-');
    return name;
}

QString freeRecordingName(const QDir &folder, const QTime &time)
{
    const QString name = recordingFileName(time);
    if (!QFileInfo::exists(folder.filePath(name)))
        return name;
    const QString stem = name.chopped(4);
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1-%2.avi").arg(stem).arg(n);
        if (!QFileInfo::exists(folder.filePath(candidate)))
            return candidate;
    }
}
