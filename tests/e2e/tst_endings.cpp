// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include "commandrunner.h"
#include "framemarks.h"
#include "monitorwindow.h"
#include "privatedisplaymain.h"
#include "privatedisplay.h"
#include "simulatedcamera.h"
#include "videoprobe.h"

namespace {

const QString Loopback = QStringLiteral("127.0.0.1");
constexpr int FramesPerSecond = 20;
// About three seconds are on the disk before the program is ended.
constexpr int FramesBeforeTheEnd = 3 * FramesPerSecond;
// What must be in the file afterwards: two and a half seconds.
constexpr int FramesKept = 5 * FramesPerSecond / 2;
constexpr int RecordingTimeoutMs = 30000;

QStringList entriesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

enum class Ending { Signal, DisplayKilled, KilledAndRestarted };

// A recording that a power cut left unfinished: frames without an index,
// then a hole of zeros up to `size` bytes, which a repair reads through.
bool leaveUnfinishedRecording(const QString &path, qint64 size)
{
    const CommandResult made = runCommand(QStringLiteral("ffmpeg"),
        {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=20", "-t", "2",
         "-c:v", "mjpeg", "-f", "avi", "-y", path}, 60000);
    QFile file(path);
    if (!made.succeeded() || !file.open(QIODevice::ReadWrite))
        return false;
    // The index at the end goes, as if the program had been cut off.
    const QByteArray whole = file.readAll();
    return file.resize(whole.lastIndexOf("idx1")) && file.resize(size)
        && QFile(QFileInfo(path).dir().filePath(u'.' + QFileInfo(path).fileName() + QStringLiteral(".unfinished")))
               .open(QIODevice::WriteOnly);
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class tst_Endings : public QObject
{
    Q_OBJECT

private slots:
    void recordingSurvives_data();
    void recordingSurvives();
    void longRepairLeavesWindowAlone();
};

void tst_Endings::recordingSurvives_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("SIGTERM") << Ending::Signal << int(SIGTERM) << 0;
    QTest::newRow("SIGINT") << Ending::Signal << int(SIGINT) << 0;
    QTest::newRow("SIGHUP") << Ending::Signal << int(SIGHUP) << 0;
    QTest::newRow("SIGQUIT") << Ending::Signal << int(SIGQUIT) << 0;
    // Qt's X connection then calls exit(1).
    QTest::newRow("X server killed") << Ending::DisplayKilled << 0 << 1;
    QTest::newRow("kill -9, then a new start") << Ending::KilledAndRestarted << int(SIGKILL) << 0;
}

// Recording for three seconds, then ended in a way the window never sees:
// the file plays whole, its header counts every frame, and it holds every
// frame up to the last second, in order and stamped.
void tst_Endings::recordingSurvives()
{
    QFETCH(Ending, ending);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);

    SimulatedCamera camera;
    QVERIFY2(camera.start({"--fps", QString::number(FramesPerSecond), "--frames", "1000"}),
             qPrintable(camera.error()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The X server that is killed is one of this row's own.
    PrivateDisplay ownDisplay;
    if (ending == Ending::DisplayKilled)
        QVERIFY2(ownDisplay.start(), qPrintable(ownDisplay.error()));
    const PrivateDisplay &display = ending == Ending::DisplayKilled ? ownDisplay : testDisplay();
    auto monitor = std::make_unique<MonitorWindow>(folder.path(), display);
    QVERIFY2(monitor->start(), qPrintable(monitor->error()));
    QVERIFY2(monitor->enterAddress(Loopback, camera.port()), qPrintable(monitor->error()));
    QVERIFY2(monitor->click("record"), qPrintable(monitor->error()));
    QTRY_COMPARE(QDir(folder.path()).entryList({"*.avi"}, QDir::Files).size(), 1);
    const QString recording = folder.filePath(QDir(folder.path()).entryList({"*.avi"}, QDir::Files).first());
    QVERIFY2(monitor->click("connect"), qPrintable(monitor->error()));

    int onDisk = 0;
    QVERIFY2(QTest::qWaitFor([&] {
        onDisk = countFramesOnDisk(recording);
        return onDisk >= FramesBeforeTheEnd;
    }, RecordingTimeoutMs), qPrintable(QStringLiteral("%1 frames on the disk; monitor said: %2; camera said: %3")
                                           .arg(onDisk).arg(monitor->output(), camera.output())));

    int exited = -1;
    switch (ending) {
    case Ending::Signal:
        QVERIFY2(monitor->sendSignal(signalNumber), qPrintable(monitor->error()));
        QVERIFY2(monitor->waitForExit(&exited), qPrintable(monitor->error()));
        break;
    case Ending::DisplayKilled:
        QVERIFY2(ownDisplay.kill(), "the X server did not end");
        QVERIFY2(monitor->waitForExit(&exited), qPrintable(monitor->error()));
        break;
    case Ending::KilledAndRestarted:
        QVERIFY2(monitor->sendSignal(signalNumber), qPrintable(monitor->error()));
        QVERIFY2(monitor->waitForKilled(), qPrintable(monitor->error()));
        monitor = std::make_unique<MonitorWindow>(folder.path(), testDisplay());
        QVERIFY2(monitor->start(), qPrintable(monitor->error()));
        // The repair runs while the window is up.
        QTRY_VERIFY2(monitor->output().contains(QLatin1String("Repaired the unfinished recording")),
                     qPrintable(monitor->output()));
        QVERIFY2(monitor->click("pushButton"), qPrintable(monitor->error())); // 关闭
        QVERIFY2(monitor->waitForExit(&exited), qPrintable(monitor->error()));
        break;
    }
    QCOMPARE(exited, exitCode);
    QVERIFY(camera.stop());
    // The recording alone: no marker, no copy left over.
    QCOMPARE(entriesIn(folder.path()), QStringList{QFileInfo(recording).fileName()});

    const VideoProbe video = probeVideo(recording);
    QVERIFY2(video.readable, qPrintable(video.report));
    QCOMPARE(video.codec, QStringLiteral("mjpeg"));
    QCOMPARE(video.frameRate, QStringLiteral("20/1"));
    // The header counts every 50 ms slot of the timeline, the empty ones too.
    const QList<qint64> filled = frameSlots(recording);
    QCOMPARE(filled.size(), video.frames);
    QVERIFY2(video.headerFrames >= filled.last() + 1, qPrintable(video.summary()));

    QString error;
    const QList<QImage> recorded = decodeFrames(recording, &error);
    QVERIFY2(!recorded.isEmpty(), qPrintable(error));
    QCOMPARE(recorded.size(), video.frames);
    QVERIFY2(recorded.size() >= FramesKept, qPrintable(QString::number(recorded.size())));
    // Every frame that was on the disk before the end, but one the writer was cut in.
    QVERIFY2(recorded.size() >= onDisk - 1, qPrintable(QStringLiteral("%1 of %2").arg(recorded.size()).arg(onDisk)));
    QList<int> numbers;
    int unstamped = 0;
    for (const QImage &frame : recorded) {
        numbers.append(readFrameNumber(frame));
        if (countStampPixels(frame) < StampPixelsMinimum)
            ++unstamped;
    }
    QCOMPARE(unstamped, 0);
    QCOMPARE(numbers.first(), 1);
    for (int i = 1; i < numbers.size(); ++i)
        QVERIFY2(numbers[i] == numbers[i - 1] + 1, qPrintable(listed(numbers)));
}

// A start in a folder with a long unfinished recording (2 GB, mostly a hole)
// shows the window while the repair runs; closing the window stops the
// repair and leaves the file and its marker for the next start, which
// repairs a shorter one while the window is up.
void tst_Endings::longRepairLeavesWindowAlone()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("10-00-00.avi"));
    const QString marker = folder.filePath(QStringLiteral(".10-00-00.avi.unfinished"));
    constexpr qint64 Long = qint64(2) << 30;
    QVERIFY(leaveUnfinishedRecording(path, Long));

    auto monitor = std::make_unique<MonitorWindow>(folder.path(), testDisplay());
    QVERIFY2(monitor->start(), qPrintable(monitor->error()));
    QVERIFY2(!monitor->output().contains(QLatin1String("Repaired")), qPrintable(monitor->output()));
    QVERIFY2(monitor->close(), qPrintable(monitor->error()));
    QCOMPARE(entriesIn(folder.path()), (QStringList{QStringLiteral(".10-00-00.avi.unfinished"),
                                                    QStringLiteral("10-00-00.avi")}));
    QCOMPARE(QFileInfo(path).size(), Long);

    QVERIFY(QFile::resize(path, 64 * 1024 * 1024));
    monitor = std::make_unique<MonitorWindow>(folder.path(), testDisplay());
    QVERIFY2(monitor->start(), qPrintable(monitor->error()));
    QTRY_VERIFY2_WITH_TIMEOUT(monitor->output().contains(QLatin1String("Repaired the unfinished recording 10-00-00.avi")),
                              qPrintable(monitor->output()), 120000);
    QVERIFY(monitor->isRunning());
    QVERIFY(!QFile::exists(marker));
    QVERIFY2(monitor->close(), qPrintable(monitor->error()));
    const VideoProbe video = probeVideo(path);
    QCOMPARE(video.frames, 40);
}

PRIVATE_DISPLAY_TEST_MAIN(tst_Endings)
#include "tst_endings.moc"
