// SPDX-License-Identifier: MIT
// The recorder at work, as the program runs it, for a test to watch from
// outside (under strace):
//   recordingscenario record FOLDER SECONDS [HH:MM:SS] [--crash]
//       records frames at 20 per second for SECONDS into a new recording in
//       FOLDER, then stops; with a time, the recorder's clock starts there;
//       with --crash the process ends at once instead, as if killed.
//   recordingscenario repair FOLDER
//       repairs the unfinished recordings in FOLDER.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>

#include "recorder/recovery/recordingrepair.h"
#include "recorder/videorecorder.h"

namespace {
int usage()
{
    std::fprintf(stderr, "usage: recordingscenario record FOLDER SECONDS [HH:MM:SS] [--crash]\n"
                         "       recordingscenario repair FOLDER\n");
    return 2;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.size() == 2 && arguments[0] == QLatin1String("repair"))
        return repairUnfinishedRecordings(QDir(arguments[1])).isEmpty() ? 1 : 0;
    const bool crash = arguments.removeAll(QStringLiteral("--crash")) > 0;
    if (arguments.size() < 3 || arguments.size() > 4 || arguments[0] != QLatin1String("record"))
        return usage();
    const QDir folder(arguments[1]);
    const double seconds = arguments[2].toDouble();

    QElapsedTimer elapsed;
    elapsed.start();
    if (arguments.size() == 4) {
        const QDateTime start(QDate::currentDate(), QTime::fromString(arguments[3], Qt::ISODate));
        if (!start.isValid())
            return usage();
        VideoRecorder::instance().setClock([start, elapsed] { return start.addMSecs(elapsed.elapsed()); });
    }
    VideoRecorder &recorder = VideoRecorder::instance();
    const QString name = freeRecordingName(folder, QTime::fromString(arguments.value(3), Qt::ISODate).isValid()
                                                       ? QTime::fromString(arguments[3], Qt::ISODate)
                                                       : QTime::currentTime());
    if (!recorder.start(folder.filePath(name))) {
        std::fprintf(stderr, "recordingscenario: cannot record into %s\n", qPrintable(folder.filePath(name)));
        return 1;
    }

    cv::Mat frame(240, 320, CV_8UC3);
    int frames = 0;
    QTimer camera;
    QObject::connect(&camera, &QTimer::timeout, [&] {
        cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::putText(frame, std::to_string(frames++), cv::Point(20, 120), cv::FONT_HERSHEY_SIMPLEX, 3.0,
                    cv::Scalar::all(255), 5);
        IplImage raster = cvIplImage(frame);
        if (!recorder.record(&raster))
            application.exit(1);
        if (elapsed.elapsed() >= seconds * 1000)
            application.exit(0);
    });
    camera.start(50);
    const int result = application.exec();
    if (crash)
        std::_Exit(3);
    recorder.stop();
    return result;
}
