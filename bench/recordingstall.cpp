// SPDX-License-Identifier: MIT
#include "recordingstall.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "frames/framedecoder.h"
#include "frames/raster.h"
#include "frames/rasterconversions.h"
#include "measure.h"
#include "recorder/videorecorder.h"

namespace {
// The recording loop paces frames at this rate, and measureSyncs writes this many frames before
// each sync.
constexpr double FramesPerSecond = 20.0;

// Writes and syncs a file in a loop, as another program filling the disk would.
class DiskLoad
{
public:
    // The thread starts inside the initialiser list; stopping is declared before worker, so it is
    // already false when the thread first reads it.
    explicit DiskLoad(const QString &path)
        : worker([this, path] {
            // If the file cannot be opened the thread ends at once, and the destructor's join
            // still works.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return;
            std::vector<char> block(1 << 20, 'x');
            int written = 0;
            while (!stopping) {
                if (::write(fd, block.data(), block.size()) < 0)
                    break;
                // One 1 MiB block per write and a data sync every 32 blocks, so 32 MiB go to the
                // disk between syncs.
                if (++written % 32 == 0)
                    ::fdatasync(fd);
                // After 256 MiB the file is truncated and rewound, so the load never grows past
                // that size.
                if (written == 256) {
                    written = 0;
                    ::ftruncate(fd, 0);
                    ::lseek(fd, 0, SEEK_SET);
                }
            }
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
        })
    {
    }
    // The worker notices the flag only between writes, so destruction can wait for one write or
    // sync to finish; the file is removed afterwards.
    ~DiskLoad()
    {
        stopping = true;
        worker.join();
    }

private:
    std::atomic_bool stopping{false};
    std::thread worker;
};

// What a sync of one second of recording takes: the time the event loop
// would stand still if the recorder synced there.
void measureSyncs(const QByteArray &jpeg, const QString &path, int count, RecordingStall *stall)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // On failure the sync figures stay at 0.
    if (fd < 0)
        return;
    std::vector<double> syncs;
    for (int i = 0; i < count; ++i) {
        // Each round writes one second of frames, 20 copies of the JPEG, and then times a single
        // fdatasync.
        for (int frame = 0; frame < FramesPerSecond; ++frame) {
            if (::write(fd, jpeg.constData(), size_t(jpeg.size())) < 0)
                break;
        }
        const Clock::time_point before = Clock::now();
        ::fdatasync(fd);
        syncs.push_back(millisecondsBetween(before, Clock::now()));
    }
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
    stall->syncMedianMs = median(syncs);
    stall->syncWorstMs = *std::max_element(syncs.begin(), syncs.end());
}
}

RecordingStall measureRecordingStall(const QByteArray &jpeg, const QString &workFolder, double seconds, bool busyDisk)
{
    RecordingStall stall;
    // Each mode gets its own subfolder, so the *.avi counts below see only this run's parts.
    const QDir folder(QDir(workFolder).filePath(busyDisk ? QStringLiteral("stall-busy") : QStringLiteral("stall")));
    QDir().mkpath(folder.path());
    const QStorageInfo storage(folder.path());
    stall.fileSystem = QStringLiteral("%1 on %2").arg(QString::fromLatin1(storage.fileSystemType()),
                                                      QString::fromLocal8Bit(storage.device()));
    const QImage decoded = decodeFrame(jpeg);
    RasterPtr raster(cvCreateImage(cvSize(decoded.width(), decoded.height()), IPL_DEPTH_8U, 3));
    QImageToIplImage(decoded, raster.get());

    std::unique_ptr<DiskLoad> load;
    if (busyDisk)
        load = std::make_unique<DiskLoad>(folder.filePath(QStringLiteral("load.bin")));
    VideoRecorder &recorder = VideoRecorder::instance();
    // The clock passes a full hour in the middle of the run.
    const QDateTime start = QDateTime(QDate::currentDate(), QTime(10, 59, 59)).addMSecs(qint64(-seconds * 500));
    const Clock::time_point began = Clock::now();
    // The lambda holds start and began by reference, so every return path resets the clock before
    // those locals end.
    recorder.setClock([&] { return start.addMSecs(qint64(millisecondsBetween(began, Clock::now()))); });
    if (!recorder.start(folder.filePath(QStringLiteral("stall.avi")))) {
        stall.problem = QStringLiteral("cannot record into ") + folder.path();
        recorder.setClock({});
        return stall;
    }
    std::vector<double> durations;
    const int frames = int(seconds * FramesPerSecond);
    for (int i = 0; i < frames; ++i) {
        // Deadlines are absolute from began, frame i at i*50 ms, so a slow frame does not push
        // later frames back.
        std::this_thread::sleep_until(began + std::chrono::microseconds(qint64(i * 1e6 / FramesPerSecond)));
        const Clock::time_point before = Clock::now();
        // The Mat wraps the raster's pixels without copying them.
        const bool recorded = recorder.record(cv::cvarrToMat(raster.get(), false));
        const double took = millisecondsBetween(before, Clock::now());
        if (!recorded) {
            stall.problem = QStringLiteral("recording stopped");
            break;
        }
        // At the cut the recorder finishes one part and opens the next.
        if (stall.cutMs == 0 && folder.entryList({QStringLiteral("*.avi")}, QDir::Files).size() == 2)
            stall.cutMs = took;
        else
            durations.push_back(took);
    }
    recorder.stop();
    recorder.setClock({});
    stall.frames = int(durations.size());
    if (!durations.empty()) {
        stall.medianMs = median(durations);
        stall.p99Ms = percentile(durations, 0.99);
        stall.worstMs = *std::max_element(durations.begin(), durations.end());
    }
    // A message from an earlier failure is not overwritten.
    if (folder.entryList({QStringLiteral("*.avi")}, QDir::Files).size() != 2 && stall.problem.isEmpty())
        stall.problem = QStringLiteral("the recording was not cut at the hour");
    // Syncs are timed after the recorder has stopped, in the same folder, and the folder is then
    // removed with everything in it.
    measureSyncs(jpeg, folder.filePath(QStringLiteral("sync.bin")), 10, &stall);
    QDir(folder.path()).removeRecursively();
    return stall;
}
