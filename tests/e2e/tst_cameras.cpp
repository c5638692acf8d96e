// SPDX-License-Identifier: MIT
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <unistd.h>

#include "cannotrun.h"
#include "commandrunner.h"
#include "framemarks.h"
#include "monitorwindow.h"
#include "picturewatch.h"
#include "privatedisplaymain.h"
#include "rtsptestcamera.h"
#include "simulatedcamera.h"
#include "statusreader.h"
#include "videoprobe.h"

namespace {

// Set in the copy of this program that runs in a network namespace of its own.
const char OwnNetworkVariable[] = "MONITOR_TEST_OWN_NETWORK";

const QStringList StatusTexts{QString(), QStringLiteral("connecting..."), QStringLiteral("stoped"),
                              QStringLiteral("socket error!")};

// The monitor in a folder of its own, on the test's display.
struct Viewer
{
    Viewer()
        : monitor(folder.path(), testDisplay())
    {
    }
    QTemporaryDir folder;
    MonitorWindow monitor;
};

// The RTSP test camera, and the monitor given its URL and connected, showing
// its first frame; `first` holds what was shown until then.
struct RtspSession : Viewer
{
    // With `recording`, 视频录制 is pressed before 连接.
    bool start(const QStringList &cameraOptions, bool recording = false)
    {
        if (!camera.start(cameraOptions))
            return fail(camera.error());
        if (!monitor.start() || !monitor.enterText(QStringLiteral("lineEdit"), camera.url())
            || (recording && !monitor.click(QStringLiteral("record"))) || !monitor.click(QStringLiteral("connect")))
            return fail(monitor.error());
        if (!watchPicture(monitor, [](int number) { return number >= 0; }, &first))
            return fail(QStringLiteral("no picture came; monitor said: ") + monitor.output());
        return true;
    }
    bool fail(const QString &what)
    {
        error = what;
        return false;
    }

    RtspTestCamera camera;
    Watched first;
    QString error;
};

} // namespace

// RTSP and ONVIF cameras in the real window. The whole program runs in a
// network namespace of its own, where discovery probes stay.
class tst_Cameras : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rtspCodecs_data();
    void rtspCodecs();
    void rtspRecording();
    void rtspRestartWhileRecording();
    void silentCameraLetsGo_data();
    void silentCameraLetsGo();
    void onvifPickedFromTheList();

private:
    StatusReader status{StatusTexts};
};

void tst_Cameras::init()
{
    if (!RtspTestCamera::isAvailable())
        CANNOT_RUN(QStringLiteral("rtspcam was not built: GStreamer's RTSP server is missing "
                                  "(scripts/install-deps.sh installs it)"));
}

void tst_Cameras::rtspCodecs_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("H.264") << "h264";
    QTest::newRow("H.265") << "h265";
    QTest::newRow("motion JPEG") << "mjpeg";
}

// Each codec's picture shows, stamped, its frame numbers in order.
void tst_Cameras::rtspCodecs()
{
    QFETCH(QString, codec);
    RtspSession session;
    QVERIFY2(session.start({"--codec", codec}), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    const int from = session.first.last();
    Watched watched;
    QVERIFY2(watchPicture(monitor, [from](int number) { return number >= from + 40; }, &watched),
             qPrintable(listed(watched.numbers)));
    QVERIFY2(std::is_sorted(watched.numbers.cbegin(), watched.numbers.cend()), qPrintable(listed(watched.numbers)));
    QVERIFY2(watched.numbers.size() >= 10, qPrintable(listed(watched.numbers)));
    QCOMPARE(watched.unstamped, 0);
    QCOMPARE(status.read(monitor.statusArea()), QStringLiteral("connecting..."));
    QCOMPARE(session.camera.connections(), 1);
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

// A recording from an H.264 camera holds every frame the camera sent while
// it was on, stamped, on the clock's timeline.
void tst_Cameras::rtspRecording()
{
    RtspSession viewer;
    QVERIFY2(viewer.start({"--codec", "h264"}), qPrintable(viewer.error));
    MonitorWindow &monitor = viewer.monitor;

    QElapsedTimer recorded;
    QVERIFY2(monitor.click("record"), qPrintable(monitor.error()));
    recorded.start();
    QTRY_COMPARE(recordingsIn(viewer.folder.path()).size(), 1);
    QTest::qWait(4000);
    QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    const qint64 recordedMs = recorded.elapsed();
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));

    const QString path = viewer.folder.filePath(recordingsIn(viewer.folder.path()).first());
    const VideoProbe video = probeVideo(path);
    QVERIFY2(video.readable, qPrintable(video.report));
    QCOMPARE(video.size, QSize(320, 240));
    // The slots follow the clock: 20 a second for as long as it recorded.
    QVERIFY2(video.duration > (recordedMs - 1000) / 1000.0 && video.duration < (recordedMs + 1000) / 1000.0,
             qPrintable(QStringLiteral("%1 s of video for %2 ms of recording").arg(video.duration).arg(recordedMs)));
    QString error;
    const QList<QImage> frames = decodeFrames(path, &error);
    QVERIFY2(frames.size() >= 60, qPrintable(error + QString::number(frames.size())));
    QList<int> numbers;
    int unstamped = 0;
    for (const QImage &frame : frames) {
        numbers.append(readFrameNumber(frame));
        if (countStampPixels(frame) < StampPixelsMinimum)
            ++unstamped;
    }
    QCOMPARE(unstamped, 0);
    // Every frame, each once, in order.
    for (int i = 1; i < numbers.size(); ++i)
        QVERIFY2(numbers[i] == numbers[i - 1] + 1, qPrintable(listed(numbers)));
}

// A camera that restarts while recording: the picture comes back by itself
// and the recording stays one file.
void tst_Cameras::rtspRestartWhileRecording()
{
    RtspSession viewer;
    QVERIFY2(viewer.start({"--codec", "h264", "--restart-every", "3"}, true), qPrintable(viewer.error));
    MonitorWindow &monitor = viewer.monitor;

    QTRY_VERIFY_WITH_TIMEOUT(viewer.camera.connections() >= 2, 15000);
    Watched after;
    QVERIFY2(watchPicture(monitor, [](int number) { return number >= 0; }, &after, 10000),
             "no picture after the restart");
    QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
    QCOMPARE(recordingsIn(viewer.folder.path()).size(), 1);
    const VideoProbe video = probeVideo(viewer.folder.filePath(recordingsIn(viewer.folder.path()).first()));
    QVERIFY2(video.readable && video.frames > 0, qPrintable(video.report));
}

void tst_Cameras::silentCameraLetsGo_data()
{
    QTest::addColumn<QString>("ending"); // "stop" or "close"
    QTest::newRow("断开") << "stop";
    QTest::newRow("closing the window") << "close";
}

// 断开 or closing the window while the read waits on a camera that keeps
// its session but sends nothing: done at once.
void tst_Cameras::silentCameraLetsGo()
{
    QFETCH(QString, ending);
    RtspSession session;
    QVERIFY2(session.start({"--codec", "h264", "--silent-after", "10"}), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    // Past the last frame: the read waits on the silent session.
    QTest::qWait(1500);

    QElapsedTimer ended;
    if (ending == "stop") {
        QVERIFY2(monitor.click("stop"), qPrintable(monitor.error()));
        ended.start();
        QTRY_COMPARE_WITH_TIMEOUT(status.read(monitor.statusArea()), QStringLiteral("stoped"), 1000);
        QVERIFY2(monitor.close(), qPrintable(monitor.error()));
    } else {
        QVERIFY2(monitor.click("pushButton"), qPrintable(monitor.error()));
        ended.start();
        int exitCode = -1;
        QVERIFY2(monitor.waitForExit(&exitCode), qPrintable(monitor.error()));
        QCOMPARE(exitCode, 0);
        QVERIFY2(ended.elapsed() < 1000, qPrintable(QStringLiteral("the window took %1 ms").arg(ended.elapsed())));
    }
}

// The ONVIF camera answers the window's discovery: typing "onvif" offers it,
// and picking it plus 连接 shows its stream.
void tst_Cameras::onvifPickedFromTheList()
{
    RtspTestCamera rtsp;
    QVERIFY2(rtsp.start({"--codec", "h264"}), qPrintable(rtsp.error()));
    SimulatedCamera onvif;
    QVERIFY2(onvif.start({"--mode", "onvif", "--onvif-name", "Garden", "--onvif-stream-uri", rtsp.url()}),
             qPrintable(onvif.error()));
    Viewer viewer;
    MonitorWindow &monitor = viewer.monitor;
    QVERIFY2(monitor.start(), qPrintable(monitor.error()));
    // The probe of the opening window has had its answers.
    QTest::qWait(3500);

    QVERIFY2(monitor.typeInto(QStringLiteral("lineEdit"), QStringLiteral("onvif")), qPrintable(monitor.error()));
    QTRY_COMPARE(monitor.visibleWindows(), 2);
    QVERIFY2(monitor.pressKeys({QStringLiteral("Down"), QStringLiteral("Return")}), qPrintable(monitor.error()));
    QTRY_COMPARE(monitor.visibleWindows(), 1);
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    Watched watched;
    QVERIFY2(watchPicture(monitor, [](int number) { return number >= 0; }, &watched), qPrintable(monitor.output()));
    QVERIFY2(watchPicture(monitor, [&](int number) { return number >= watched.numbers.first() + 20; }, &watched),
             qPrintable(listed(watched.numbers)));
    QVERIFY2(monitor.output().contains(rtsp.url()), qPrintable(monitor.output()));
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

// Outside its own network namespace the program runs itself there, with
// loopback up and multicast on it, and ends with its verdict.
int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet(OwnNetworkVariable)) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(OwnNetworkVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("unshare"),
                    QStringList{geteuid() == 0 ? QStringLiteral("-n") : QStringLiteral("-rn"), QStringLiteral("sh"),
                                QStringLiteral("-c"),
                                QStringLiteral("ip link set lo up multicast on && ip route add 239.0.0.0/8 dev lo "
                                               "&& exec \"$@\""),
                                QStringLiteral("sh")}
                        + arguments);
        if (!child.waitForStarted() || !child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit) {
            std::printf("%s: no network namespace of its own: %s\n", argv[0], qPrintable(child.errorString()));
            return runningUnderCi() ? 1 : 77;
        }
        return child.exitCode();
    }
    return runOnPrivateDisplay(argc, argv, [](int argc, char *argv[]) {
        tst_Cameras test;
        QTEST_SET_MAIN_SOURCE_PATH
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_cameras.moc"
