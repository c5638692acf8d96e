// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <memory>

#include "cannotrun.h"
#include "commandrunner.h"
#include "framemarks.h"
#include "monitorwindow.h"
#include "privatedisplaymain.h"
#include "simulatedcamera.h"
#include "statusreader.h"
#include "videoprobe.h"
#include "vlccamera.h"

namespace {

const QString Loopback = QStringLiteral("127.0.0.1");
const QString Vlc = QStringLiteral("vlc");
constexpr int ClipFrames = 300;   // 15 s at 20 fps, longer than a test row
// The number of different frames showsAndRecords must see in the window within StreamTimeoutMs;
// the recording must then hold at least as many.
constexpr int FramesToWatch = 15;
constexpr int StreamTimeoutMs = 30000;

// The texts handed to StatusReader to match the status area against; the tests compare its reading
// with these exact strings, so their spelling has to stay as it is.
const QStringList StatusTexts{QString(), QStringLiteral("connecting..."), QStringLiteral("stoped"),
                              QStringLiteral("socket error!")};

// VLC serving the clip, or camsim in these modes; started, or holding its error.
std::unique_ptr<CameraProcess> startCamera(const QString &kind, const QString &clip, bool *started)
{
    // Only "vlc" picks VlcCamera, which serves the clip; any other kind goes to camsim as its
    // mode, so "http,reject" becomes "--mode http,reject".
    if (kind == Vlc) {
        auto vlc = std::make_unique<VlcCamera>();
        *started = vlc->start(clip);
        // The server is returned even when it failed to start, so the caller can read error()
        // through the base pointer; *started carries the outcome.
        return vlc;
    }
    auto camsim = std::make_unique<SimulatedCamera>();
    *started = camsim->start({"--mode", kind, "--fps", "20"});
    return camsim;
}

} // namespace

// The window against camera servers that refuse the bare stream request.
class tst_Servers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsAndRecords_data();
    void showsAndRecords();
    void errorStatus();

private:
    // Held by the test object, so the clip made once in initTestCase stays on the disk for every
    // row.
    QTemporaryDir clipFolder;
    QString clip;
    StatusReader status{StatusTexts};
};

// An MJPEG clip of camsim's numbered frames, readable by VLC's unprivileged user.
void tst_Servers::initTestCase()
{
    QVERIFY(clipFolder.isValid());
    // Others get read and search rights on the folder, and below read rights on the clip, so a
    // different user can open the clip.
    QVERIFY(QFile::setPermissions(clipFolder.path(), QFile::permissions(clipFolder.path())
                                      | QFile::ReadOther | QFile::ExeOther));

    // The source of numbered frames that ffmpeg reads over TCP to build the clip.
    SimulatedCamera frames;
    // Bare JPEGs as fast as ffmpeg reads them; one more than the clip, which
    // ends its last frame.
    QVERIFY2(frames.start({"--mode", "bare", "--fps", "0", "--frames", QString::number(ClipFrames + 1)}),
             qPrintable(frames.error()));
    clip = clipFolder.filePath(QStringLiteral("clip.avi"));
    // ffmpeg copies the first ClipFrames JPEGs without re-encoding into an AVI at 20 fps, with a
    // one-minute limit.
    const CommandResult made = runCommand(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "mjpeg", "-framerate", "20", "-i",
         QStringLiteral("tcp://127.0.0.1:%1").arg(frames.port()), "-frames:v", QString::number(ClipFrames),
         "-c:v", "copy", "-r", "20", "-f", "avi", clip},
        60000);
    QVERIFY2(made.succeeded(), qPrintable(made.describe()));
    QVERIFY(QFile::setPermissions(clip, QFile::permissions(clip) | QFile::ReadOther));
}

void tst_Servers::showsAndRecords_data()
{
    QTest::addColumn<QString>("camera"); // "vlc", or camsim's modes

    QTest::newRow("VLC's HTTP output resets the bare request") << Vlc;
    QTest::newRow("camsim answers 400") << QStringLiteral("http,reject");
    QTest::newRow("camsim closes without a byte") << QStringLiteral("http,hangup");
    QTest::newRow("camsim resets") << QStringLiteral("http,reset");
}

// After one press of 连接 the picture follows the stream, stamped, the status
// says "connecting..." throughout, and the recording holds the frames shown.
void tst_Servers::showsAndRecords()
{
    QFETCH(QString, camera);
    if (camera == Vlc)
        REQUIRE_PROGRAM("cvlc");

    bool started = false;
    // Started before the window, because the window is given this server's port.
    const std::unique_ptr<CameraProcess> server = startCamera(camera, clip, &started);
    QVERIFY2(started, qPrintable(server->error()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MonitorWindow monitor(folder.path(), testDisplay());
    QVERIFY2(monitor.start(), qPrintable(monitor.error()));
    QVERIFY2(monitor.enterAddress(Loopback, server->port()), qPrintable(monitor.error()));
    QVERIFY2(monitor.click("record"), qPrintable(monitor.error()));
    QTRY_COMPARE(QDir(folder.path()).entryList({"*.avi"}, QDir::Files).size(), 1);
    // Only the file name; it is joined with the folder once the window has closed.
    const QString recording = QDir(folder.path()).entryList({"*.avi"}, QDir::Files).first();

    // Taken before the press of connect, so every time stamp on a shown frame must lie between
    // this and the moment it is seen.
    const QTime since = QTime::currentTime();
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QList<int> shown;
    int unstamped = 0;
    const bool enough = QTest::qWaitFor([&] {
        const QImage picture = monitor.picture();
        const int number = readFrameNumber(picture);
        // A negative number means no camera frame, and repeated screenshots of the same frame add
        // nothing: readings 3, 3, -1, 4 give shown 3, 4.
        if (number >= 0 && (shown.isEmpty() || shown.last() != number)) {
            shown.append(number);
            if (!hasTimeStamp(picture, since, QTime::currentTime()))
                ++unstamped;
        }
        return shown.size() >= FramesToWatch;
    }, StreamTimeoutMs);
    QVERIFY2(enough, qPrintable(QStringLiteral("shown: %1").arg(listed(shown))));
    // Since equal neighbours never reach the list, sorted here means strictly rising frame
    // numbers.
    QVERIFY2(std::is_sorted(shown.cbegin(), shown.cend()), qPrintable(listed(shown)));
    QCOMPARE(unstamped, 0);
    QCOMPARE(status.read(monitor.statusArea()), QStringLiteral("connecting..."));

    // Recording stops before the stream does, and the status must read "stoped" before the window
    // closes and the file is probed.
    QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    QVERIFY2(monitor.click("stop"), qPrintable(monitor.error()));
    QTRY_COMPARE(status.read(monitor.statusArea()), QStringLiteral("stoped"));
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));

    const QString path = folder.filePath(recording);
    const VideoProbe video = probeVideo(path);
    QVERIFY2(video.readable, qPrintable(video.report));
    QCOMPARE(video.codec, QStringLiteral("mjpeg"));
    QCOMPARE(video.size, QSize(320, 240));
    QString error;
    const QList<QImage> recorded = decodeFrames(path, &error);
    QVERIFY2(recorded.size() >= FramesToWatch, qPrintable(error));
    QList<int> numbers;
    for (const QImage &frame : recorded) {
        numbers.append(readFrameNumber(frame));
        // Every recorded frame must carry the stamp, not only those seen in the window.
        QVERIFY(countStampPixels(frame) >= StampPixelsMinimum);
    }
    // A first number of at least 1 also rules out a frame without a readable number, which reads
    // as -1.
    QVERIFY2(numbers.first() >= 1 && std::is_sorted(numbers.cbegin(), numbers.cend()),
             qPrintable(listed(numbers)));
    // The recording stopped after the last sighting, so its last frame is no earlier than the last
    // one shown.
    QVERIFY2(numbers.last() >= shown.last(), qPrintable(listed(numbers)));
}

// A camera that wants credentials: "socket error!" after one press of 连接,
// and no picture.
void tst_Servers::errorStatus()
{
    SimulatedCamera camera;
    // A camera that answers with 401, so the window never gets a picture.
    QVERIFY2(camera.start({"--mode", "401"}), qPrintable(camera.error()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MonitorWindow monitor(folder.path(), testDisplay());
    QVERIFY2(monitor.start(), qPrintable(monitor.error()));
    QVERIFY2(monitor.enterAddress(Loopback, camera.port()), qPrintable(monitor.error()));
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QTRY_COMPARE(status.read(monitor.statusArea()), QStringLiteral("socket error!"));
    // -1 means the picture holds no camera frame.
    QCOMPARE(readFrameNumber(monitor.picture()), -1);

    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

PRIVATE_DISPLAY_TEST_MAIN(tst_Servers)
#include "tst_servers.moc"
