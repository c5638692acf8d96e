// SPDX-License-Identifier: MIT
#include "rtsprun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>

#include <QtCore/qtestsupport_core.h>

#include <unistd.h>

#include "frames/framedecoder.h"
#include "framemarks.h"
#include "rtsptestcamera.h"
#include "stream/rtspstream.h"

namespace {

// Frame numbers the camera sent, with when (ms since the epoch).
QHash<int, qint64> sentTimes(RtspTestCamera &camera)
{
    QHash<int, qint64> sent;
    for (const auto &[number, ms] : camera.framesSent())
        sent.insert(number, ms);
    return sent;
}

// Latency figures of the pictures that arrived after the warm-up.
void summarise(const QList<QPair<int, qint64>> &arrivals, const QHash<int, qint64> &sent, RtspRunResult *result)
{
    std::vector<double> latencies;
    for (const auto &[number, arrived] : arrivals) {
        if (sent.contains(number))
            latencies.push_back(double(arrived - sent.value(number)));
    }
    result->pictures = int(arrivals.size());
    result->ok = result->pictures > 0;
    if (latencies.empty()) {
        result->problem = result->ok ? QStringLiteral("frame numbers unreadable at the size shown")
                                     : QStringLiteral("no picture");
        return;
    }
    result->latencyMedianMs = median(latencies);
    result->latencyP99Ms = percentile(latencies, 0.99);
}

bool startCamera(RtspTestCamera &camera, const RtspRunSettings &settings, RtspRunResult *result)
{
    if (camera.start({"--codec", settings.codec, "--size",
                      QStringLiteral("%1x%2").arg(settings.size.width()).arg(settings.size.height()),
                      "--fps", "20", "--log-frames"}))
        return true;
    result->problem = camera.error();
    return false;
}

} // namespace

RtspRunResult runRtspStream(const RtspRunSettings &settings)
{
    RtspRunResult result;
    RtspTestCamera camera;
    if (!startCamera(camera, settings, &result))
        return result;
    RtspStream stream;
    bool measuring = false;
    QList<QPair<int, qint64>> arrivals;
    QObject::connect(&stream, &RtspStream::received, &stream, [&](const QImage &picture, const QDateTime &arrived) {
        if (measuring)
            arrivals.append({readFrameNumber(picture), arrived.toMSecsSinceEpoch()});
    });
    stream.start(QUrl(camera.url()));
    QTest::qWait(int(settings.warmUpSeconds * 1000));
    measuring = true;
    const double cpuBefore = processCpuSeconds();
    QTest::qWait(int(settings.seconds * 1000));
    const double cpu = processCpuSeconds() - cpuBefore;
    measuring = false;
    stream.stop();
    summarise(arrivals, sentTimes(camera), &result);
    if (result.pictures > 0)
        result.cpuMillisecondsPerPicture = cpu * 1000.0 / result.pictures;
    return result;
}

RtspRunResult runFfmpegRtsp(const RtspRunSettings &settings)
{
    RtspRunResult result;
    RtspTestCamera camera;
    if (!startCamera(camera, settings, &result))
        return result;
    const QSize shown = decodedSizeFor(settings.size);
    const qsizetype pictureBytes = qsizetype(shown.width()) * shown.height() * 3;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-hide_banner", "-loglevel", "error", "-fflags", "nobuffer", "-flags", "low_delay",
                  "-rtsp_transport", "tcp", "-i", camera.url(), "-fps_mode", "passthrough", "-vf",
                  QStringLiteral("scale=%1:%2").arg(shown.width()).arg(shown.height()), "-pix_fmt", "bgr24", "-f",
                  "rawvideo", "pipe:1"});
    if (!ffmpeg.waitForStarted()) {
        result.problem = QStringLiteral("ffmpeg did not start");
        return result;
    }
    QByteArray pending;
    QList<QPair<int, qint64>> arrivals;
    bool measuring = false;
    QObject::connect(&ffmpeg, &QProcess::readyReadStandardOutput, &ffmpeg, [&] {
        pending += ffmpeg.readAllStandardOutput();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        while (pending.size() >= pictureBytes) {
            const QImage picture(reinterpret_cast<const uchar *>(pending.constData()), shown.width(),
                                 shown.height(), shown.width() * 3, QImage::Format_BGR888);
            if (measuring)
                arrivals.append({readFrameNumber(picture), now});
            pending.remove(0, pictureBytes);
        }
    });
    QTest::qWait(int(settings.warmUpSeconds * 1000));
    const auto cpuOf = [&ffmpeg] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(ffmpeg.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return NotMeasured;
        const QList<QByteArray> fields = stat.readAll().split(')').last().split(' ');
        // After the name: state is field 3, utime 14 and stime 15 of the whole line.
        return (fields.value(12).toDouble() + fields.value(13).toDouble()) / double(sysconf(_SC_CLK_TCK));
    };
    measuring = true;
    const double cpuBefore = cpuOf();
    QTest::qWait(int(settings.seconds * 1000));
    const double cpu = cpuOf() - cpuBefore;
    measuring = false;
    ffmpeg.kill();
    ffmpeg.waitForFinished();
    summarise(arrivals, sentTimes(camera), &result);
    if (result.pictures > 0)
        result.cpuMillisecondsPerPicture = cpu * 1000.0 / result.pictures;
    return result;
}
