// SPDX-License-Identifier: MIT
#include "recorder/videorecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSize>
#include <QStorageInfo>
#include <QTime>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "recorder/avioutput.h"
#include "recorder/avivideowriter.h"
#include "recorder/recorderstate.h"
#include "recorder/recovery/recordingflusher.h"
#include "recorder/recovery/recordingmarker.h"

namespace {
// Room kept free on the recording's disk, so that the writer's buffered
// frames and the file's index still fit when the recording is finished.
constexpr qint64 ReservedDiskSpace = 8 * 1024 * 1024;
constexpr int FramesBetweenSpaceChecks = 20;
constexpr qint64 SlotMs = qint64(1000 / VideoFramesPerSecond);

bool hasRoomToRecord(const QString &folder)
{
    const QStorageInfo storage(folder);
    return !storage.isValid() || storage.bytesAvailable() >= ReservedDiskSpace;
}

// The first full hour of the local clock after the moment.
qint64 nextFullHour(qint64 ms)
{
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms);
    const QDateTime hour(moment.date(), QTime(moment.time().hour(), 0));
    qint64 next = hour.addSecs(3600).toMSecsSinceEpoch();
    // In the hour that repeats when summer time ends, the hour may be taken
    // at its first pass.
    while (next <= ms)
        next += 3600 * 1000;
    return next;
}

void finishAtExit()
{
    VideoRecorder::instance().stop();
}
}

VideoRecorder::VideoRecorder() = default;
VideoRecorder::~VideoRecorder() = default;

VideoRecorder &VideoRecorder::instance()
{
    static VideoRecorder recorder;
    return recorder;
}

void VideoRecorder::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void VideoRecorder::setPartSizeLimit(qint64 bytes)
{
    partSizeLimit = bytes;
}

QDateTime VideoRecorder::now() const
{
    return clock ? clock() : QDateTime::currentDateTime();
}

bool VideoRecorder::isRecording() const
{
    return recording;
}

AviVideoWriter *VideoRecorder::writer() const
{
    // The only writer this recorder opens.
    return static_cast<AviVideoWriter *>(videoWriter);
}

bool VideoRecorder::start(const QString &fileName)
{
    stop();
    if (!openPart(fileName, now().toMSecsSinceEpoch()))
        return false;
    // Registered once a writer exists, so that it runs before anything set up
    // earlier is torn down: exit() from anywhere, such as Qt's when the
    // display goes away, still finishes the file.
    if (!finishesAtExit)
        finishesAtExit = std::atexit(finishAtExit) == 0;
    recording = true;
    return true;
}

bool VideoRecorder::openPart(const QString &fileName, qint64 startMs)
{
    // The working folder may change while recording.
    const QFileInfo file(fileName);
    if (!hasRoomToRecord(file.absolutePath()))
        return false;
    auto newMarker = std::make_unique<RecordingMarker>(file.absoluteFilePath());
    if (!newMarker->isValid())
        return false;
    auto newWriter = std::make_unique<AviVideoWriter>(file.absoluteFilePath(), VideoFramesPerSecond,
                                                      cv::Size(FrameWidth, FrameHeight));
    if (!newWriter->isOpened()) {
        newMarker->remove();
        return false;
    }
    if (!flusher)
        flusher = std::make_unique<RecordingFlusher>();
    videoWriter = newWriter.release();
    path = file.absoluteFilePath();
    marker = std::move(newMarker);
    partStartMs = startMs;
    nextHourMs = nextFullHour(startMs);
    framesSinceSpaceCheck = 0;
    flusher->follow(path);
    return true;
}

void VideoRecorder::finishPart(qint64 endMs)
{
    // The last frame shows until the part ends.
    writer()->extendTo(slotAt(endMs));
    videoWriter->release();
    delete videoWriter;
    videoWriter = nullptr;
    flusher->follow(QString());
    flusher->settle(path, std::move(marker));
    path.clear();
}

void VideoRecorder::stop()
{
    recording = false;
    if (videoWriter)
        finishPart(now().toMSecsSinceEpoch());
    // Waits until the last part is on the disk and has lost its marker.
    flusher.reset();
}

long long VideoRecorder::slotAt(qint64 ms) const
{
    return ms > partStartMs ? (ms - partStartMs) / SlotMs : 0;
}

bool VideoRecorder::isDueForCut(qint64 nowMs, long long slot) const
{
    if (nowMs >= nextHourMs)
        return true;
    // A part holds at least one frame, however large.
    return writer()->nextSlot() > 0 && writer()->finishedSizeWith(jpeg, slot) > partSizeLimit;
}

const cv::Mat &VideoRecorder::atVideoSize(const cv::Mat &frame)
{
    if (frame.cols == FrameWidth && frame.rows == FrameHeight)
        return frame;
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
    return padded;
}

bool VideoRecorder::record(const IplImage *raster)
{
    if (!videoWriter || raster->width == 0 || raster->height == 0)
        return true;
    const cv::Mat frame = cv::cvarrToMat(raster, false);
    if (frame.type() != CV_8UC3 || !encodeVideoFrame(atVideoSize(frame), jpeg))
        return true;
    const QDateTime moment = now();
    const qint64 nowMs = moment.toMSecsSinceEpoch();
    if (isDueForCut(nowMs, std::max(writer()->nextSlot(), slotAt(nowMs)))) {
        const QString folder = QFileInfo(path).absolutePath();
        finishPart(std::min(nowMs, nextHourMs));
        if (!openPart(QDir(folder).filePath(freeRecordingName(QDir(folder), moment.time())), nowMs)) {
            recording = false;
            flusher.reset();
            return false;
        }
    }
    writer()->writeEncoded(jpeg, std::max(writer()->nextSlot(), slotAt(nowMs)));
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
