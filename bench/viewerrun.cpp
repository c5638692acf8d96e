// SPDX-License-Identifier: MIT
#include "viewerrun.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "fixtures.h"
#include "measure.h"
#include "frames/framepipeline.h"
#include "streamserver.h"
#include "window/widget.h"

namespace {
// Finds a descendant of the window by object name; the result is null when no child of that name
// and type exists.
template <typename Child>
Child *child(const QWidget &window, const char *name)
{
    return window.findChild<Child *>(QString::fromLatin1(name));
}

// Sums the sizes of the .avi files in the folder that were not listed before the run, so only
// recordings made during the run count. A file that existed before and grew is not counted.
qint64 folderBytes(const QString &folder, const QStringList &before)
{
    qint64 bytes = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.avi")}, QDir::Files);
    for (const QFileInfo &entry : entries) {
        if (!before.contains(entry.fileName()))
            bytes += entry.size();
    }
    return bytes;
}
}

// Starts the camera and a real window, fills in the address, clicks connect (and record) and runs
// an event loop until the last frame is shown or the deadline passes. It then maps each shown
// picture back to the frame it came from, to get latency, rate and CPU.
ViewerRunResult runViewer(const ViewerRunSetup &setup)
{
    ViewerRunResult result;
    StreamServer server(setup.frames, setup.count, setup.framesPerSecond);
    if (!server.start()) {
        result.problem = QStringLiteral("the camera could not listen on 127.0.0.1");
        return result;
    }

    Widget window;
    window.setFixedSize(339, 339);
    window.show();
    auto *host = child<QLineEdit>(window, "lineEdit");
    auto *port = child<QLineEdit>(window, "port");
    auto *connectButton = child<QPushButton>(window, "connect");
    auto *stopButton = child<QPushButton>(window, "stop");
    auto *recordButton = child<QPushButton>(window, "record");
    auto *stopRecordButton = child<QPushButton>(window, "stoprecord");
    auto *image = child<QLabel>(window, "Image");
    if (!host || !port || !connectButton || !stopButton || !recordButton || !stopRecordButton || !image) {
        result.problem = QStringLiteral("the window lacks a named child");
        return result;
    }

    QEventLoop loop;
    // The camera runs in this process, so its thread's CPU time is subtracted to leave the
    // viewer's share.
    const auto viewerCpuSeconds = [&server] { return processCpuSeconds() - server.threadCpuSeconds(); };
    const int distinct = int(setup.frames.size());
    // Marks cycle over the distinct frames, so the last frame sent carries mark (count − 1) mod
    // distinct. For example, 100 frames over 7 distinct give mark 1.
    const int lastMark = (setup.count - 1) % distinct;
    struct Shown
    {
        Clock::time_point at;
        int mark;
    };
    std::vector<Shown> shown;
    shown.reserve(size_t(setup.count));
    bool lastShown = false;
    double cpuAtFirst = 0;
    double cpuAtLast = 0;
    auto *pipeline = image->findChild<FramePipeline *>();
    if (!pipeline) {
        result.problem = QStringLiteral("the label has no frame pipeline");
        return result;
    }
    // Connected after the window's own connection, so this runs right after setPixmap.
    QObject::connect(pipeline, &FramePipeline::frameReady, &loop, [&](const QImage &display) {
        const int mark = frameMark(display);
        // Pictures after the last frame, and pictures whose mark could not be read (negative), are
        // ignored.
        if (lastShown || mark < 0)
            return;
        shown.push_back({Clock::now(), mark});
        // CPU is counted from the first shown picture, so connecting is left out of the per-frame
        // figure.
        if (shown.size() == 1)
            cpuAtFirst = viewerCpuSeconds();
        // With an interval of 50, memory is sampled after the 50th, 100th, … shown picture.
        if (setup.memorySampleInterval > 0 && shown.size() % size_t(setup.memorySampleInterval) == 0)
            result.residentSamplesKiB.push_back(residentKiB());
        // Fewer than `distinct` frames are ever in flight, so once the last
        // frame has begun, its mark is the last frame.
        if (mark == lastMark && server.framesBegun() == setup.count) {
            cpuAtLast = viewerCpuSeconds();
            lastShown = true;
            loop.quit();
        }
    });

    const QString previousFolder = QDir::currentPath();
    QStringList recordingsBefore;
    // Record is clicked with the work folder as the current directory, so the recording lands
    // there. The earlier directory is restored after stop-record.
    if (setup.recording) {
        recordingsBefore = QDir(setup.workFolder).entryList({QStringLiteral("*.avi")}, QDir::Files);
        QDir::setCurrent(setup.workFolder);
        recordButton->click();
    }

    // A URL sends the address through the HTTP client; a bare host sends it through the window's
    // socket.
    host->setText(setup.throughUrl ? server.streamUrl() : QStringLiteral("127.0.0.1"));
    port->setText(QString::number(server.port()));
    QTimer deadline;
    deadline.setSingleShot(true);
    // On timeout the loop quits with lastShown still false, so the run is reported as incomplete.
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The peak is reset just before connecting, so it covers only this run.
    resetPeakResident();
    result.residentStartKiB = residentKiB();
    deadline.start(setup.timeoutMilliseconds);
    connectButton->click();
    loop.exec();
    result.residentEndKiB = residentKiB();
    result.peakResidentKiB = peakResidentKiB();

    // Recording is stopped before its bytes are measured, and the viewer is stopped before the
    // camera is finished.
    stopButton->click();
    if (setup.recording) {
        stopRecordButton->click();
        QDir::setCurrent(previousFolder);
        result.recordingBytes = folderBytes(setup.workFolder, recordingsBefore);
    }
    server.finish();

    result.shown = int(shown.size());
    result.complete = lastShown;
    // An incomplete run returns only the count and the problem, with no latency or rate.
    if (!result.complete) {
        result.problem = QStringLiteral("the last of %1 frames not shown in %2 s (%3 shown)")
                             .arg(setup.count)
                             .arg(setup.timeoutMilliseconds / 1000)
                             .arg(result.shown);
        return result;
    }
    // The frame a mark stands for: the latest with that mark whose sending
    // had begun when it was shown.
    const std::vector<Clock::time_point> &begunAt = server.begunAt();
    const std::vector<Clock::time_point> &sentAt = server.sentAt();
    const auto frameOf = [&](const Shown &picture) {
        // begunAt is in sending order, so upper_bound counts the frames begun at or before the
        // moment of showing. newest is the index of the last of them, or −1 if none had begun.
        const auto after = std::upper_bound(begunAt.begin(), begunAt.end(), picture.at);
        const int newest = int(after - begunAt.begin()) - 1;
        // Steps back from newest to the latest frame whose index is congruent to the mark mod
        // distinct. With distinct 7, newest 23 and mark 1: (23 − 1) % 7 = 1, giving frame 22. The
        // double modulo keeps the step non-negative when newest < mark, and the result then goes
        // negative.
        return newest - ((newest - picture.mark) % distinct + distinct) % distinct;
    };
    std::vector<double> latencies;
    for (const Shown &picture : shown) {
        const int frame = frameOf(picture);
        // Negative frames, and frames whose last byte was not yet logged, have no send time and
        // are left out.
        if (frame >= 0 && frame < int(sentAt.size()))
            latencies.push_back(millisecondsBetween(sentAt[size_t(frame)], picture.at));
    }
    const int firstFrame = frameOf(shown.front());
    // Frames received after the first shown one, up to the last. With 100 frames and the first
    // shown being frame 3, that is 96, and rate and CPU are divided by it.
    const int received = setup.count - 1 - firstFrame;
    if (received > 0) {
        result.framesPerSecond = received / (millisecondsBetween(shown.front().at, shown.back().at) / 1000.0);
        result.cpuMillisecondsPerFrame = (cpuAtLast - cpuAtFirst) * 1000.0 / received;
    }
    result.latencyMedian = median(latencies);
    result.latencyP99 = percentile(latencies, 0.99);
    result.latencies = std::move(latencies);
    return result;
}

// Built from the second run, so memory and recording come from it. Rate and CPU are a plain mean
// rather than a mean weighted by frames. Latency is recomputed over both runs' samples. The first
// run's problem, if any, replaces the second's.
ViewerRunResult combinedRuns(const ViewerRunResult &first, const ViewerRunResult &second)
{
    ViewerRunResult both = second;
    both.complete = first.complete && second.complete;
    both.shown = first.shown + second.shown;
    both.framesPerSecond = (first.framesPerSecond + second.framesPerSecond) / 2;
    both.cpuMillisecondsPerFrame = (first.cpuMillisecondsPerFrame + second.cpuMillisecondsPerFrame) / 2;
    both.latencies = first.latencies;
    both.latencies.insert(both.latencies.end(), second.latencies.begin(), second.latencies.end());
    both.latencyMedian = median(both.latencies);
    both.latencyP99 = percentile(both.latencies, 0.99);
    both.peakResidentKiB = std::max(first.peakResidentKiB, second.peakResidentKiB);
    if (!first.problem.isEmpty())
        both.problem = first.problem;
    return both;
}
