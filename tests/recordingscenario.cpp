// SPDX-License-Identifier: MIT
// The recorder at work, as the program runs it, for a test to watch from
// outside (under strace, or with a file-size limit):
//   recordingscenario record FOLDER SECONDS [HH:MM:SS] [--crash]
//       records frames at 20 per second for SECONDS into a new recording in
//       FOLDER, then stops; with a time, the recorder's clock starts there;
//       with --crash the process ends at once instead, as if killed.
//   recordingscenario frames FOLDER COUNT [--then SECONDS] [--fill-after N]
//       records COUNT frames, the same in every run, 50 ms apart on a clock
//       of its own that starts at 10:00:00, then moves the clock on by
//       SECONDS and stops; after N frames, another file ("filler") fills
//       the folder's disk.
//   recordingscenario repair FOLDER
//       repairs the unfinished recordings in FOLDER.
// With --file-size-limit BYTES a recording runs under that limit
// (RLIMIT_FSIZE), as a quota or a full disk stops it; writes past it fail.
// Prints "recorded N" for the N frames the recorder took. Exits with 0, 1
// when the recorder stopped recording by itself, or 4 when the stop did not
// finish the file.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

#include "recorder/recovery/recordingrepair.h"
#include "recorder/videorecorder.h"

namespace {
int usage()
{
    std::fprintf(stderr, "usage: recordingscenario record FOLDER SECONDS [HH:MM:SS] [--crash] [--file-size-limit BYTES]\n"
                         "       recordingscenario frames FOLDER COUNT [--then SECONDS] [--file-size-limit BYTES]\n"
                         "       recordingscenario repair FOLDER\n");
    return 2;
}

// The value after the option, which is taken out of the arguments.
QString takeOption(QStringList &arguments, const QString &option)
{
    const qsizetype at = arguments.indexOf(option);
    if (at < 0 || at + 1 >= arguments.size())
        return QString();
    const QString value = arguments.at(at + 1);
    arguments.remove(at, 2);
    return value;
}

bool limitFileSize(const QString &bytes)
{
    bool isNumber = false;
    const rlim_t limit = bytes.toULongLong(&isNumber);
    const struct rlimit fileSize = {limit, limit};
    // A write past the limit fails instead of ending the process.
    return isNumber && std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &fileSize) == 0;
}

// Frame n of a run: noise, the same in every run, with its number.
const cv::Mat &frameNumber(int n)
{
    static cv::Mat frame(240, 320, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::putText(frame, std::to_string(n), cv::Point(20, 120), cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar::all(255), 5);
    return frame;
}

// Writes zeros into the file until the disk takes no more.
void fillDisk(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray zeros(64 * 1024, '\0');
    while (filler.write(zeros) > 0 && filler.flush()) {
    }
}

int ended(bool recordedAll, int frames)
{
    const bool stopped = VideoRecorder::instance().stop();
    std::printf("recorded %d\n", frames);
    return !recordedAll ? 1 : !stopped ? 4 : 0;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.size() == 2 && arguments[0] == QLatin1String("repair"))
        return repairUnfinishedRecordings(QDir(arguments[1])).isEmpty() ? 1 : 0;
    const bool crash = arguments.removeAll(QStringLiteral("--crash")) > 0;
    const QString fileSizeLimit = takeOption(arguments, QStringLiteral("--file-size-limit"));
    const QString then = takeOption(arguments, QStringLiteral("--then"));
    const QString fillAfter = takeOption(arguments, QStringLiteral("--fill-after"));
    if (!fileSizeLimit.isEmpty() && !limitFileSize(fileSizeLimit))
        return usage();
    if (arguments.size() < 3)
        return usage();
    const QDir folder(arguments[1]);
    VideoRecorder &recorder = VideoRecorder::instance();

    if (arguments.size() == 3 && arguments[0] == QLatin1String("frames")) {
        QDateTime now(QDate::currentDate(), QTime(10, 0));
        recorder.setClock([&now] { return now; });
        if (!recorder.startIn(folder))
            return 1;
        const int count = arguments[2].toInt();
        int frames = 0;
        for (; frames < count; ++frames) {
            if (!fillAfter.isEmpty() && frames == fillAfter.toInt())
                fillDisk(folder.filePath(QStringLiteral("filler")));
            if (!recorder.record(frameNumber(frames)))
                return ended(false, frames);
            now = now.addMSecs(50);
        }
        now = now.addMSecs(qint64(then.toDouble() * 1000));
        return ended(true, frames);
    }

    if (arguments.size() > 4 || arguments[0] != QLatin1String("record"))
        return usage();
    const double seconds = arguments[2].toDouble();
    QElapsedTimer elapsed;
    elapsed.start();
    if (arguments.size() == 4) {
        const QDateTime start(QDate::currentDate(), QTime::fromString(arguments[3], Qt::ISODate));
        if (!start.isValid())
            return usage();
        recorder.setClock([start, elapsed] { return start.addMSecs(elapsed.elapsed()); });
    }
    if (!recorder.startIn(folder)) {
        std::fprintf(stderr, "recordingscenario: cannot record into %s\n", qPrintable(folder.path()));
        return 1;
    }

    int frames = 0;
    bool recordedAll = true;
    QTimer camera;
    QObject::connect(&camera, &QTimer::timeout, [&] {
        if (!recorder.record(frameNumber(frames))) {
            recordedAll = false;
            application.exit();
            return;
        }
        ++frames;
        if (elapsed.elapsed() >= seconds * 1000)
            application.exit();
    });
    camera.start(50);
    application.exec();
    if (crash)
        std::_Exit(3);
    return ended(recordedAll, frames);
}
