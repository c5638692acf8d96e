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

#include "recorder/avivideowriter.h"
#include "recorder/durablefile.h"
#include "recorder/recordingmarker.h"
#include "recorder/recordingrepair.h"
#include "window/sharedstate.h"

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

// What the recorder keeps beside the process-wide writer and flag: one per
// process, owned by the recorder.
class Recorder
{
public:
    bool start(const QString &fileName);
    void stop();
    bool record(const IplImage *raster);

private:
    void writeAtVideoSize(const cv::Mat &frame);

    QString path;
    std::unique_ptr<RecordingMarker> marker;
    int framesSinceSpaceCheck = 0;
    cv::Mat padded;
    bool finishesAtExit = false;
};

Recorder recorder;

bool Recorder::start(const QString &fileName)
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
        finishesAtExit = std::atexit(stopRecording) == 0;
    videoWriter = writer.release();
    recording = true;
    path = file.absoluteFilePath();
    marker = std::move(newMarker);
    framesSinceSpaceCheck = 0;
    return true;
}

void Recorder::stop()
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

void Recorder::writeAtVideoSize(const cv::Mat &frame)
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

bool Recorder::record(const IplImage *raster)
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

bool startRecording(const QString &fileName)
{
    return recorder.start(fileName);
}

void stopRecording()
{
    recorder.stop();
}

bool recordFrame(const IplImage *raster)
{
    return recorder.record(raster);
}
