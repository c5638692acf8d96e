// SPDX-License-Identifier: MIT
#include "recorder/videorecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QStorageInfo>
#include <QTime>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "recorder/avivideowriter.h"
#include "recorder/recorderstate.h"
#include "recorder/recordingname.h"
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

qint64 VideoRecorder::timelineNow()
{
    const qint64 nowMs = now().toMSecsSinceEpoch();
    if (videoWriter && nowMs < lastMs) {
        // The clock was set back: the next frame takes the next free slot,
        // and the part ends at the next full hour of the clock as it is now.
        partStartMs -= lastMs - nowMs;
        nextHourMs = nextFullHour(nowMs);
    }
    lastMs = nowMs;
    return nowMs;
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

bool VideoRecorder::startIn(const QDir &folder)
{
    return begin(folder, QString());
}

bool VideoRecorder::start(const QString &fileName)
{
    const QFileInfo file(fileName);
    return begin(file.absoluteDir(), file.fileName());
}

bool VideoRecorder::begin(const QDir &folder, const QString &name)
{
    if (!stop())
        return false;
    const QDateTime moment = now();
    if (!openPart(folder, name.isEmpty() ? recordingFileName(moment.time()) : name, moment.toMSecsSinceEpoch()))
        return false;
    // Registered once a writer exists, so that it runs before anything set up
    // earlier is torn down: exit() from anywhere, such as Qt's when the
    // display goes away, still finishes the file.
    if (!finishesAtExit)
        finishesAtExit = std::atexit(finishAtExit) == 0;
    recording = true;
    return true;
}

bool VideoRecorder::openPart(const QDir &folder, const QString &name, qint64 startMs)
{
    // The working folder may change while recording.
    if (!hasRoomToRecord(folder.absolutePath()))
        return false;
    TakenName taken = takeRecordingName(folder, name);
    if (!taken.isValid())
        return false;
    auto newWriter = std::make_unique<AviVideoWriter>(taken.path, VideoFramesPerSecond,
                                                      cv::Size(VideoFrameWidth, VideoFrameHeight));
    if (!newWriter->isOpened()) {
        newWriter.reset();
        QFile::remove(taken.path);
        taken.marker->remove();
        return false;
    }
    if (!flusher)
        flusher = std::make_unique<RecordingFlusher>();
    videoWriter = newWriter.release();
    path = taken.path;
    marker = std::move(taken.marker);
    partStartMs = startMs;
    nextHourMs = nextFullHour(startMs);
    lastMs = startMs;
    framesSinceSpaceCheck = 0;
    flusher->follow(path);
    return true;
}

bool VideoRecorder::finishPart(qint64 endMs)
{
    AviVideoWriter *open = writer();
    // The last frame shows until the part ends, as long as the part stays
    // within its size.
    bool finished = open->extendTo(std::min(slotAt(endMs), open->slotsWithin(partSizeLimit)));
    finished = open->finish() && finished;
    delete open;
    videoWriter = nullptr;
    flusher->follow(QString());
    // The marker goes once the file is finished and on the disk.
    flusher->settle(path, std::move(marker));
    path.clear();
    return finished;
}

bool VideoRecorder::endAfterFailure()
{
    recording = false;
    if (videoWriter)
        finishPart(lastMs);
    if (flusher) {
        flusher->close();
        flusher.reset();
    }
    return false;
}

bool VideoRecorder::stop()
{
    recording = false;
    bool finished = true;
    if (videoWriter)
        finished = finishPart(std::min(timelineNow(), nextHourMs));
    // Waits until the last part is on the disk and has lost its marker.
    if (flusher) {
        finished = flusher->close() && finished;
        flusher.reset();
    }
    return finished;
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
    if (frame.cols == VideoFrameWidth && frame.rows == VideoFrameHeight)
        return frame;
    padded.create(VideoFrameHeight, VideoFrameWidth, CV_8UC3);
    padded.setTo(cv::Scalar::all(0));
    const QSize fitted = QSize(frame.cols, frame.rows)
                             .scaled(VideoFrameWidth, VideoFrameHeight, Qt::KeepAspectRatio)
                             .expandedTo(QSize(1, 1));
    const cv::Rect area((VideoFrameWidth - fitted.width()) / 2, (VideoFrameHeight - fitted.height()) / 2,
                        fitted.width(), fitted.height());
    cv::Mat target = padded(area);
    const bool shrinking = fitted.width() < frame.cols;
    cv::resize(frame, target, target.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return padded;
}

bool VideoRecorder::record(const cv::Mat &frame)
{
    if (!videoWriter || frame.empty())
        return true;
    if (frame.type() != CV_8UC3 || !encodeVideoFrame(atVideoSize(frame), jpeg))
        return true;
    // A periodic sync failed: what was written may not be on the disk.
    if (flusher->hasFailed())
        return endAfterFailure();
    const qint64 nowMs = timelineNow();
    if (isDueForCut(nowMs, std::max(writer()->nextSlot(), slotAt(nowMs)))) {
        const QDir folder = QFileInfo(path).absoluteDir();
        if (!finishPart(std::min(nowMs, nextHourMs)))
            return endAfterFailure();
        if (!openPart(folder, recordingFileName(QDateTime::fromMSecsSinceEpoch(nowMs).time()), nowMs))
            return endAfterFailure();
    }
    if (!writer()->writeEncoded(jpeg, std::max(writer()->nextSlot(), slotAt(nowMs))))
        return endAfterFailure();
    if (++framesSinceSpaceCheck < FramesBetweenSpaceChecks)
        return true;
    framesSinceSpaceCheck = 0;
    if (hasRoomToRecord(QFileInfo(path).absolutePath()))
        return true;
    stop();
    return false;
}
