// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <QElapsedTimer>
#include <QtEndian>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <memory>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "cannotrun.h"
#include "frames/framepipeline.h"
#include "recorder/avioutput.h"
#include "recorder/recovery/recordingmarker.h"
#include "recorder/recovery/recordingrepair.h"
#include "recorder/recordingname.h"
#include "recorder/videorecorder.h"
#include "testsupport.h"
#include "recorder/recorderstate.h"
#include "window/recordingsink.h"
#include "window/widget.h"

namespace {

QStringList recordings()
{
    return QDir::current().entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Time | QDir::Reversed);
}

QByteArray grayJpeg()
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    return encodeJpeg(image);
}

// Pixels of the stamp after motion-JPEG: clearly bluer than red and green.
int bluishPixels(const QImage &frame, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = frame.pixel(x, y);
            if (qBlue(pixel) > qRed(pixel) + 50 && qBlue(pixel) > qGreen(pixel) + 50)
                ++count;
        }
    }
    return count;
}

// Frame n of a test is flat grey at a level of its own, read back after JPEG.
constexpr int MostFrames = 117;
int levelOf(int frame)
{
    Q_ASSERT(frame <= MostFrames);
    return 20 + 2 * frame;
}

void recordFrame(int frame)
{
    const cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar::all(levelOf(frame)));
    QVERIFY(VideoRecorder::instance().record(bgr));
}

// The numbers of the frames in the file, in order, each once as it was written.
QList<int> recordedFrames(const QString &file)
{
    QList<int> frames;
    for (const QImage &picture : decodeFrames(file)) {
        const QRgb middle = picture.pixel(160, 120);
        frames.append((qGray(middle) - 20 + 1) / 2);
    }
    return frames;
}

QList<int> countFrom(int first, int count)
{
    QList<int> numbers;
    for (int i = first; i < first + count; ++i)
        numbers.append(i);
    return numbers;
}

QStringList hiddenFiles()
{
    return QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(QRegularExpression(QStringLiteral("^\\.")));
}

// The parts of a recording in the order they were made: "10-00-00.avi",
// "10-00-00-1.avi", "10-00-00-2.avi", ... "10-00-01.avi".
QStringList inOrderMade(QStringList files)
{
    const auto key = [](const QString &name) {
        const QString stem = name.chopped(4);
        return std::make_pair(stem.left(8), stem.size() > 8 ? stem.mid(9).toInt() : 0);
    };
    std::sort(files.begin(), files.end(), [&](const QString &a, const QString &b) { return key(a) < key(b); });
    return files;
}

const QDateTime TenOClock(QDate(2024, 3, 1), QTime(10, 0));

const QRegularExpression TimeName(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d(-\\d+)?\\.avi$"));

} // namespace

class tst_Recorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileName_data();
    void fileName();
    void takenNameGetsCounter_data();
    void takenNameGetsCounter();
    void recordsStampedFrames();
    void stopWithoutStartDoesNothing();
    void startThenStopWithoutFrames();
    void unwritableFolder_data();
    void unwritableFolder();
    void secondStartFinishesFirstFile();
    void closingWindowFinishesFile();
    void framesOfOtherSizes_data();
    void framesOfOtherSizes();
    void undecodableImageAddsNoFrame();
    void timelineFollowsClock_data();
    void timelineFollowsClock();
    void timelineOfWallClock();
    void partsAtFullHours_data();
    void partsAtFullHours();
    void partsAtHourThatRepeats();
    void partsBelowSizeLimit();
    void finishedSizeIsForeseen();
    void partThatCannotOpen();
    void failedWriteShowsRecordError();
    void stopAfterLongOutage_data();
    void stopAfterLongOutage();
    void clockSetBack();
    void partsBelowDefaultSizeLimit();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString originalFolder;
};

void tst_Recorder::initTestCase()
{
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("ffmpeg");
}

void tst_Recorder::init()
{
    originalFolder = QDir::currentPath();
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir::setCurrent(folder->path()));
}

void tst_Recorder::cleanup()
{
    VideoRecorder::instance().stop();
    QDir::setCurrent(originalFolder);
    folder.reset();
}

void tst_Recorder::fileName_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("name");
    QTest::newRow("09:05:03") << QTime(9, 5, 3) << QStringLiteral("09-05-03.avi");
    QTest::newRow("23:59:59") << QTime(23, 59, 59) << QStringLiteral("23-59-59.avi");
    QTest::newRow("00:00:00") << QTime(0, 0, 0) << QStringLiteral("00-00-00.avi");
    QTest::newRow("12:30:45.999") << QTime(12, 30, 45, 999) << QStringLiteral("12-30-45.avi");
}

void tst_Recorder::fileName()
{
    QFETCH(QTime, time);
    QFETCH(QString, name);
    QCOMPARE(recordingFileName(time), name);
    QCOMPARE(recordingFileName(time).size(), 12);
    TestClock clock(QDateTime(QDate(2024, 3, 1), time));
    QVERIFY(VideoRecorder::instance().startIn(QDir::current()));
    QVERIFY(VideoRecorder::instance().stop());
    QCOMPARE(recordings(), QStringList{name});
}

void tst_Recorder::takenNameGetsCounter_data()
{
    QTest::addColumn<QStringList>("files");   // there before the start
    QTest::addColumn<QStringList>("markers"); // of recordings whose marker is there, not held
    QTest::addColumn<QStringList>("held");    // of recordings another program records now
    QTest::addColumn<QString>("name");

    const QString first = QStringLiteral("09-05-03.avi");
    QTest::newRow("free") << QStringList() << QStringList() << QStringList() << first;
    QTest::newRow("a file of the name") << QStringList{first} << QStringList() << QStringList()
                                        << QStringLiteral("09-05-03-1.avi");
    QTest::newRow("the name and -1 taken") << QStringList{first, QStringLiteral("09-05-03-1.avi")} << QStringList()
                                           << QStringList() << QStringLiteral("09-05-03-2.avi");
    // Its file is not made yet: another program holds the marker first.
    QTest::newRow("another program starting on the name")
        << QStringList() << QStringList() << QStringList{first} << QStringLiteral("09-05-03-1.avi");
    // A crash's recording waits for the next start's repair.
    QTest::newRow("a crash's marker") << QStringList() << QStringList{first} << QStringList()
                                      << QStringLiteral("09-05-03-1.avi");
    QTest::newRow("a crash's marker and recording") << QStringList{first} << QStringList{first} << QStringList()
                                                    << QStringLiteral("09-05-03-1.avi");
}

// The recorder picks the name: a name taken by a file or a marker, held or
// not, gets the next free counter, and nothing of the others is touched.
void tst_Recorder::takenNameGetsCounter()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, markers);
    QFETCH(QStringList, held);
    QFETCH(QString, name);
    for (const QString &file : files) {
        QFile taken(file);
        QVERIFY(taken.open(QIODevice::WriteOnly));
        QCOMPARE(taken.write("taken"), 5);
    }
    bool taken = false;
    for (const QString &recording : markers)
        QVERIFY(RecordingMarker::create(recording, &taken));
    std::vector<std::unique_ptr<RecordingMarker>> holders;
    for (const QString &recording : held) {
        holders.push_back(RecordingMarker::create(recording, &taken));
        QVERIFY(holders.back());
    }
    const QStringList hiddenBefore = hiddenFiles();

    TestClock clock(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3)));
    QVERIFY(VideoRecorder::instance().startIn(QDir::current()));
    recordFrame(1);
    QVERIFY(VideoRecorder::instance().stop());

    QStringList expected = files;
    expected.append(name);
    QStringList made = recordings();
    made.sort();
    expected.sort();
    QCOMPARE(made, expected);
    QCOMPARE(probeVideo(name).frames, 1);
    for (const QString &file : files)
        QCOMPARE(QFile(file).size(), 5);
    QCOMPARE(hiddenFiles(), hiddenBefore);
    // Only the folder asked about counts.
    QTemporaryDir elsewhere;
    QVERIFY(VideoRecorder::instance().startIn(QDir(elsewhere.path())));
    QVERIFY(VideoRecorder::instance().stop());
    QCOMPARE(QDir(elsewhere.path()).entryList({QStringLiteral("*.avi")}), QStringList{QStringLiteral("09-05-03.avi")});
}

void tst_Recorder::recordsStampedFrames()
{
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("ffmpeg");
    WindowDriver viewer;
    FramePipeline &pipeline = *viewer.window.findChild<FramePipeline *>();
    const QByteArray jpeg = grayJpeg();

    viewer.click("record");
    QVERIFY(recording);
    const int frameCount = 7;
    for (int i = 0; i < frameCount; ++i)
        pipeline.process(jpeg);
    const QImage lastShown = viewer.picture().toImage().convertToFormat(QImage::Format_RGB32);
    viewer.click("stoprecord");
    QVERIFY(!recording);

    const QStringList files = recordings();
    QCOMPARE(files.size(), 1);
    QVERIFY2(TimeName.match(files.first()).hasMatch(), qPrintable(files.first()));
    QCOMPARE(probeVideo(files.first()).summary(), QStringLiteral("mjpeg 320x240 at 20/1, %1 frames").arg(frameCount));

    const QImage frame = decodeFrames(files.first()).value(0);
    QCOMPARE(frame.size(), QSize(320, 240));
    QVERIFY(bluishPixels(frame, QRect(0, 5, 200, 28)) > 40);
    QCOMPARE(bluishPixels(frame, QRect(0, 45, 320, 195)), 0);
    // The stamp sits where the label showed it; the seconds digits may differ.
    QVERIFY(compareImages(frame, lastShown).mean < 6.0);
}

void tst_Recorder::stopWithoutStartDoesNothing()
{
    WindowDriver viewer;
    const QString status = viewer.status();
    VideoRecorder::instance().stop();
    viewer.click("stoprecord");
    viewer.click("stoprecord");

    QVERIFY(!recording);
    QVERIFY(!videoWriter);
    QCOMPARE(viewer.status(), status);
    QVERIFY(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void tst_Recorder::startThenStopWithoutFrames()
{
    REQUIRE_PROGRAM("ffprobe");
    WindowDriver viewer;
    viewer.click("record");
    QVERIFY(recording);
    viewer.click("stoprecord");
    viewer.click("stoprecord");

    // What is left: an AVI with its one motion-JPEG stream and no frame.
    const QStringList files = recordings();
    QCOMPARE(files.size(), 1);
    QVERIFY2(TimeName.match(files.first()).hasMatch(), qPrintable(files.first()));
    QCOMPARE(probeVideo(files.first()).summary(), QStringLiteral("mjpeg 320x240 at 20/1, 0 frames"));
}

void tst_Recorder::unwritableFolder_data()
{
    QTest::addColumn<int>("framesBefore"); // frames of a recording open before; -1 none

    QTest::newRow("nothing recording") << -1;
    QTest::newRow("recording open") << 2;
}

// A start in a folder where no file can be made reports the error, turns
// recording off, finishes a recording that was open and leaves no file.
// As root no permission bit stops a write, so the working folder is removed instead.
void tst_Recorder::unwritableFolder()
{
    QFETCH(int, framesBefore);
    WindowDriver viewer;
    FramePipeline &pipeline = *viewer.window.findChild<FramePipeline *>();
    if (framesBefore >= 0) {
        QVERIFY(VideoRecorder::instance().start(QStringLiteral("first.avi")));
        for (int i = 0; i < framesBefore; ++i)
            pipeline.process(makeJpeg(QSize(320, 240), i));
    }

    const QString gone = folder->filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkdir(gone));
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir().rmdir(gone));
    viewer.click("record");
    QCOMPARE(viewer.status(), QStringLiteral("record error!"));
    QVERIFY(!recording);
    QVERIFY(!videoWriter);

    QVERIFY(QDir::setCurrent(folder->path()));
    for (int i = 0; i < 3; ++i)
        pipeline.process(makeJpeg(QSize(320, 240), 5 + i));
    QVERIFY(!viewer.picture().isNull());
    QVERIFY(!VideoRecorder::instance().start(QStringLiteral("missing/recording.avi")));
    QVERIFY(!recording);
    QVERIFY(!QFile::exists(QStringLiteral("missing")));

    const QStringList left = QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (framesBefore < 0) {
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
        return;
    }
    QCOMPARE(left, QStringList{QStringLiteral("first.avi")});
    QCOMPARE(probeVideo(QStringLiteral("first.avi")).frames, framesBefore);
}

void tst_Recorder::secondStartFinishesFirstFile()
{
    REQUIRE_PROGRAM("ffprobe");
    WindowDriver viewer;
    FramePipeline &pipeline = *viewer.window.findChild<FramePipeline *>();

    viewer.click("record");
    for (int i = 0; i < 3; ++i)
        pipeline.process(makeJpeg(QSize(320, 240), i));
    const QStringList first = recordings();
    QCOMPARE(first.size(), 1);

    viewer.click("record");
    QVERIFY(recording);
    for (int i = 0; i < 2; ++i)
        pipeline.process(makeJpeg(QSize(320, 240), i));
    QStringList second = recordings();
    QCOMPARE(second.size(), 2);
    second.removeOne(first.first());
    QVERIFY2(TimeName.match(second.first()).hasMatch(), qPrintable(second.first()));

    // The first file is finished already, before any stop.
    QCOMPARE(probeVideo(first.first()).frames, 3);
    viewer.click("stoprecord");
    QCOMPARE(probeVideo(first.first()).frames, 3);
    QCOMPARE(probeVideo(second.first()).frames, 2);
}

void tst_Recorder::closingWindowFinishesFile()
{
    REQUIRE_PROGRAM("ffprobe");
    RecordingSink recorder;
    FramePipeline pipeline{nullptr, &recorder};
    auto viewer = std::make_unique<WindowDriver>();
    viewer->click("record");
    for (int i = 0; i < 4; ++i)
        pipeline.process(makeJpeg(QSize(320, 240), i));
    viewer.reset();

    QVERIFY(!recording);
    QVERIFY(!videoWriter);
    const QStringList files = recordings();
    QCOMPARE(files.size(), 1);
    QCOMPARE(probeVideo(files.first()).summary(), QStringLiteral("mjpeg 320x240 at 20/1, 4 frames"));
}

void tst_Recorder::framesOfOtherSizes_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("640x480") << QSize(640, 480) << QSize(320, 240);
    QTest::newRow("160x120") << QSize(160, 120) << QSize(320, 240);
    QTest::newRow("1280x720") << QSize(1280, 720) << QSize(320, 180);
    QTest::newRow("1000x200") << QSize(1000, 200) << QSize(320, 64);
}

void tst_Recorder::framesOfOtherSizes()
{
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("ffmpeg");
    QFETCH(QSize, source);
    QFETCH(QSize, picture);
    WindowDriver viewer;
    FramePipeline &pipeline = *viewer.window.findChild<FramePipeline *>();

    QVERIFY(VideoRecorder::instance().start(QStringLiteral("sizes.avi")));
    const int frameCount = 3;
    for (int i = 0; i < frameCount; ++i)
        pipeline.process(makeJpeg(source, 9));
    VideoRecorder::instance().stop();

    QCOMPARE(probeVideo(QStringLiteral("sizes.avi")).summary(),
             QStringLiteral("mjpeg 320x240 at 20/1, %1 frames").arg(frameCount));

    // The whole picture, aspect kept, centred on black.
    const QImage frame = decodeFrames(QStringLiteral("sizes.avi")).value(0);
    QCOMPARE(frame.size(), QSize(320, 240));
    QImage expected(320, 240, QImage::Format_RGB32);
    expected.fill(Qt::black);
    const int top = (240 - picture.height()) / 2;
    QPainter(&expected).drawImage(QPoint((320 - picture.width()) / 2, top),
                                  makeTestPicture(source, 9).scaled(picture, Qt::IgnoreAspectRatio,
                                                                    Qt::SmoothTransformation));
    if (top > 2)
        QVERIFY(compareImages(frame, expected, 0, top - 2).mean < 4.0);
    const double difference = compareImages(frame, expected, top + 40, top + picture.height() - 1).mean;
    QVERIFY2(difference < 15.0, qPrintable(QString::number(difference)));
}

void tst_Recorder::undecodableImageAddsNoFrame()
{
    REQUIRE_PROGRAM("ffprobe");
    WindowDriver viewer;
    FramePipeline &pipeline = *viewer.window.findChild<FramePipeline *>();
    QVERIFY(VideoRecorder::instance().start(QStringLiteral("mixed.avi")));
    pipeline.process(makeJpeg(QSize(320, 240), 1));
    pipeline.process(QByteArray("no picture"));
    pipeline.process(makeJpeg(QSize(320, 240), 2));
    pipeline.process(QByteArray("\xFF\xD8\xFF\xD9", 4));
    pipeline.process(makeJpeg(QSize(320, 240), 3));
    VideoRecorder::instance().stop();
    QCOMPARE(probeVideo(QStringLiteral("mixed.avi")).frames, 3);
}

void tst_Recorder::timelineFollowsClock_data()
{
    QTest::addColumn<QList<int>>("times");  // ms after the start, one per frame
    QTest::addColumn<int>("stopAt");        // ms after the start
    QTest::addColumn<QList<qint64>>("expectedSlots");
    QTest::addColumn<double>("duration");

    QList<int> everyFifty;
    QList<int> everyTwoHundred;
    QList<qint64> fourApart;
    for (int i = 0; i < 20; ++i) {
        everyFifty.append(i * 50);
        everyTwoHundred.append(i * 200);
        fourApart.append(i * 4);
    }
    QList<qint64> consecutive;
    for (int i = 0; i < 20; ++i)
        consecutive.append(i);
    QTest::newRow("20 fps") << everyFifty << 1000 << consecutive << 1.0;
    QTest::newRow("5 fps for 4 s") << everyTwoHundred << 4000 << fourApart << 4.0;
    QTest::newRow("first frame late") << QList<int>{300, 349} << 500 << QList<qint64>{6, 7} << 0.5;
    QTest::newRow("camera down for 3 s") << QList<int>{0, 50, 100, 3110, 3160} << 3200
                                         << QList<qint64>{0, 1, 2, 62, 63} << 3.2;
    // Each frame kept, in the next free slot.
    QTest::newRow("faster than 20 per second") << QList<int>{0, 0, 0, 0, 0, 10, 20, 100, 120, 400} << 420
                                               << QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 0.5;
    // More than the muxer fills in one go.
    QTest::newRow("camera down for 52 minutes") << QList<int>{0, 50, 3120000} << 3120050
                                                << QList<qint64>{0, 1, 62400} << 3120.05;
}

// Each frame goes into the 50 ms slot of its moment; the file lasts as long
// as the recording, every frame in it once, in order.
void tst_Recorder::timelineFollowsClock()
{
    QFETCH(QList<int>, times);
    QFETCH(int, stopAt);
    QFETCH(QList<qint64>, expectedSlots);
    QFETCH(double, duration);
    TestClock clock(TenOClock);

    QVERIFY(VideoRecorder::instance().start(QStringLiteral("timeline.avi")));
    for (int i = 0; i < times.size(); ++i) {
        clock.set(TenOClock.addMSecs(times[i]));
        recordFrame(i);
    }
    clock.set(TenOClock.addMSecs(stopAt));
    VideoRecorder::instance().stop();

    const QString file = QStringLiteral("timeline.avi");
    const VideoProbe probe = probeVideo(file);
    QCOMPARE(probe.summary(), QStringLiteral("mjpeg 320x240 at 20/1, %1 frames").arg(times.size()));
    QCOMPARE(frameSlots(file), expectedSlots);
    QVERIFY2(qAbs(probe.duration - duration) < 0.001, qPrintable(probe.report + QString::number(probe.duration)));
    QCOMPARE(probe.headerFrames, qRound(duration * 20));
    QCOMPARE(recordedFrames(file), countFrom(0, times.size()));
    QVERIFY(isFinishedAvi(file));
}

// With the product's clock: stamped frames from the window's pipeline at
// 5 per second make a file as long as the recording was on.
void tst_Recorder::timelineOfWallClock()
{
    WindowDriver viewer;
    FramePipeline &pipeline = *viewer.window.findChild<FramePipeline *>();
    QSignalSpy shown(&pipeline, &FramePipeline::frameReady);
    QTimer camera;
    int sent = 0;
    connect(&camera, &QTimer::timeout, [&] { pipeline.process(makeJpeg(QSize(320, 240), sent++)); });

    QElapsedTimer on;
    QVERIFY(VideoRecorder::instance().start(QStringLiteral("wall.avi")));
    on.start();
    camera.start(200);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 10, 10000);
    camera.stop();
    VideoRecorder::instance().stop();
    const double seconds = on.elapsed() / 1000.0;

    const VideoProbe probe = probeVideo(QStringLiteral("wall.avi"));
    QCOMPARE(probe.frames, sent);
    QVERIFY2(qAbs(probe.duration - seconds) < 0.1 * seconds,
             qPrintable(QStringLiteral("%1 s long, recorded for %2 s").arg(probe.duration).arg(seconds)));
    const QList<QImage> frames = decodeFrames(QStringLiteral("wall.avi"));
    QCOMPARE(frames.size(), sent);
    for (int i = 0; i < frames.size(); ++i) {
        QVERIFY(bluishPixels(frames[i], QRect(0, 5, 200, 28)) > 40);
        const double difference = compareImages(frames[i], makeTestPicture(QSize(320, 240), i), 40).mean;
        QVERIFY2(difference < 6.0, qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(difference)));
    }
}

void tst_Recorder::partsAtFullHours_data()
{
    QTest::addColumn<QList<int>>("times"); // ms after 10:59:58, one per frame
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QString>("taken");    // a file already there, or none
    QTest::addColumn<QString>("held");     // a recording another program has just begun, or none
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QList<int>>("frames"); // per part
    QTest::addColumn<QList<double>>("durations");

    QList<int> through;
    for (int i = 0; i < 80; ++i)
        through.append(i * 50);
    QList<int> across;
    for (int i = 0; i < 20; ++i)
        across.append(i * 50);
    for (int i = 0; i < 20; ++i)
        across.append(32000 + i * 50);

    QTest::newRow("frames through the hour")
        << through << 4000 << QString() << QString() << QStringList{"10-59-58.avi", "11-00-00.avi"} << QList<int>{40, 40}
        << QList<double>{2.0, 2.0};
    // The picture before the hour shows on until the hour.
    QTest::newRow("camera down across the hour")
        << across << 33000 << QString() << QString() << QStringList{"10-59-58.avi", "11-00-30.avi"} << QList<int>{20, 20}
        << QList<double>{2.0, 1.0};
    QTest::newRow("name already taken")
        << through << 4000 << QStringLiteral("11-00-00.avi") << QString()
        << QStringList{"10-59-58.avi", "11-00-00-1.avi"} << QList<int>{40, 40} << QList<double>{2.0, 2.0};
    // Two programs recording into one folder cut in the same second; the
    // other one holds the marker of the name and has not made the file yet.
    QTest::newRow("another program cutting in the same second")
        << through << 4000 << QString() << QStringLiteral("11-00-00.avi")
        << QStringList{"10-59-58.avi", "11-00-00-1.avi"} << QList<int>{40, 40} << QList<double>{2.0, 2.0};
}

// A recording across a full hour is two files, each finished, without a
// marker, named after its first frame, with no frame lost or doubled.
void tst_Recorder::partsAtFullHours()
{
    QFETCH(QList<int>, times);
    QFETCH(int, stopAt);
    QFETCH(QString, taken);
    QFETCH(QString, held);
    QFETCH(QStringList, parts);
    QFETCH(QList<int>, frames);
    QFETCH(QList<double>, durations);
    const QDateTime start(QDate(2024, 3, 1), QTime(10, 59, 58));
    TestClock clock(start);
    if (!taken.isEmpty()) {
        QFile file(taken);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    std::unique_ptr<RecordingMarker> otherProgram;
    if (!held.isEmpty()) {
        bool taken = false;
        otherProgram = RecordingMarker::create(held, &taken);
        QVERIFY(otherProgram);
    }

    QVERIFY(VideoRecorder::instance().startIn(QDir::current()));
    for (int i = 0; i < times.size(); ++i) {
        clock.set(start.addMSecs(times[i]));
        recordFrame(i);
    }
    // The first part is finished, on the disk and unmarked while the second is open.
    QVERIFY(isFinishedAvi(parts.first()));
    QTRY_VERIFY(!QFile::exists(RecordingMarker::markerPath(parts.first())));
    QVERIFY(QFile::exists(RecordingMarker::markerPath(parts.last())));
    clock.set(start.addMSecs(stopAt));
    QVERIFY(VideoRecorder::instance().stop());

    QStringList files = recordings();
    files.removeOne(taken);
    files.sort();
    QCOMPARE(files, parts);
    QCOMPARE(hiddenFiles(), held.isEmpty() ? QStringList() : QStringList{u'.' + held + QStringLiteral(".unfinished")});
    QList<int> all;
    for (int i = 0; i < parts.size(); ++i) {
        QVERIFY(isFinishedAvi(parts[i]));
        const VideoProbe probe = probeVideo(parts[i]);
        QCOMPARE(probe.frames, frames[i]);
        QVERIFY2(qAbs(probe.duration - durations[i]) < 0.001, qPrintable(parts[i] + u' ' + QString::number(probe.duration)));
        QCOMPARE(frameSlots(parts[i]).value(0), 0);
        all += recordedFrames(parts[i]);
    }
    QCOMPARE(all, countFrom(0, times.size()));
}

// When summer time ends, 02:00 to 03:00 comes twice; in its second pass
// the next full hour is 03:00, an hour away, as in any other hour.
void tst_Recorder::partsAtHourThatRepeats()
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const auto restore = qScopeGuard([&] {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
    });
    // 02:59:58 of the second pass: 01:59:58 UTC.
    const QDateTime start = QDateTime(QDate(2024, 10, 27), QTime(1, 59, 58), Qt::UTC).toLocalTime();
    QCOMPARE(start.time(), QTime(2, 59, 58));
    TestClock clock(start);
    QVERIFY(VideoRecorder::instance().startIn(QDir::current()));
    for (int i = 0; i < 80; ++i) {
        clock.set(start.addMSecs(i * 50));
        recordFrame(i);
    }
    clock.set(start.addMSecs(4000));
    VideoRecorder::instance().stop();

    QStringList files = recordings();
    files.sort();
    QCOMPARE(files, (QStringList{"02-59-58.avi", "03-00-00.avi"}));
    QCOMPARE(probeVideo(files.first()).frames, 40);
    QCOMPARE(probeVideo(files.last()).frames, 40);
}

// Parts are cut before they pass the size limit, at any time of the hour.
void tst_Recorder::partsBelowSizeLimit()
{
    constexpr qint64 Limit = 40 * 1024;
    constexpr int FrameCount = 110;
    TestClock clock(TenOClock);
    VideoRecorder::instance().setPartSizeLimit(Limit);
    QVERIFY(VideoRecorder::instance().start(QStringLiteral("10-00-00.avi")));
    for (int i = 0; i < FrameCount; ++i) {
        clock.set(TenOClock.addMSecs(i * 50));
        recordFrame(i);
    }
    VideoRecorder::instance().stop();
    VideoRecorder::instance().setPartSizeLimit(PartSizeLimit);

    const QStringList files = inOrderMade(recordings());
    QVERIFY2(files.size() >= 3, qPrintable(files.join(u' ')));
    QCOMPARE(files.first(), QStringLiteral("10-00-00.avi"));
    QList<int> all;
    for (const QString &file : files) {
        QVERIFY(TimeName.match(file).hasMatch());
        QVERIFY(isFinishedAvi(file));
        const qint64 size = QFileInfo(file).size();
        QVERIFY2(size <= Limit, qPrintable(QStringLiteral("%1: %2 bytes").arg(file).arg(size)));
        if (file != files.last())
            QVERIFY2(size > Limit * 3 / 4, qPrintable(QStringLiteral("%1: %2 bytes").arg(file).arg(size)));
        all += recordedFrames(file);
    }
    QCOMPARE(all, countFrom(0, FrameCount));
    QCOMPARE(hiddenFiles(), QStringList());
}

// What the recorder cuts by: the size of the finished file, foreseen before
// each frame is written, is never short and at most a little over.
void tst_Recorder::finishedSizeIsForeseen()
{
    const std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters *)> video(
        avcodec_parameters_alloc(), [](AVCodecParameters *parameters) { avcodec_parameters_free(&parameters); });
    video->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codec_id = AV_CODEC_ID_MJPEG;
    video->width = 320;
    video->height = 240;
    AviOutput output;
    QCOMPARE(output.open(QStringLiteral("foreseen.avi"), *video, {1, 20}), 0);
    const QByteArray frame = makeJpeg(QSize(320, 240), 3);
    qint64 foreseen = 0;
    long long slot = 5;
    for (int i = 0; i < 200; ++i) {
        const int size = int(frame.size()) - (i % 7);
        foreseen = output.finishedSizeWith(size, slot);
        QCOMPARE(output.write(reinterpret_cast<const uchar *>(frame.constData()), size, slot), 0);
        slot += 1 + (i % 3) * 20;
    }
    QCOMPARE(output.finish(), 0);
    const qint64 size = QFileInfo(QStringLiteral("foreseen.avi")).size();
    QVERIFY2(size <= foreseen && foreseen - size <= 2048, qPrintable(QStringLiteral("%1 of %2").arg(size).arg(foreseen)));
    QCOMPARE(probeVideo(QStringLiteral("foreseen.avi")).frames, 200);
}

// The next part cannot be made, as the recording's folder is gone:
// recording stops, and the window says so.
void tst_Recorder::partThatCannotOpen()
{
    WindowDriver viewer;
    FramePipeline &pipeline = *viewer.window.findChild<FramePipeline *>();
    QSignalSpy stopped(viewer.window.findChild<RecordingSink *>(), &RecordingSink::recordingStopped);
    TestClock clock(QDateTime(QDate(2024, 3, 1), QTime(10, 59, 59, 500)));
    const QString recordings = folder->filePath(QStringLiteral("recordings"));
    const QString moved = folder->filePath(QStringLiteral("moved"));
    QVERIFY(QDir().mkdir(recordings));
    QVERIFY(QDir::setCurrent(recordings));
    viewer.click("record");
    QVERIFY(recording);
    pipeline.process(makeJpeg(QSize(320, 240), 1));
    // The folder moved away, a file in its place.
    QVERIFY(QDir().rename(recordings, moved));
    QFile blocker(recordings);
    QVERIFY(blocker.open(QIODevice::WriteOnly));

    clock.set(QDateTime(QDate(2024, 3, 1), QTime(11, 0)));
    pipeline.process(makeJpeg(QSize(320, 240), 2));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(viewer.status(), QStringLiteral("record error!"));
    QVERIFY(!recording);
    QVERIFY(!videoWriter);
    QVERIFY(!viewer.picture().isNull());

    // The open part was finished; as it could not be synced under its name,
    // its marker stays for the next start, which finds nothing to repair.
    const QStringList files = QDir(moved).entryList({QStringLiteral("*.avi")}, QDir::Files);
    QCOMPARE(files, QStringList{QStringLiteral("10-59-59.avi")});
    const QString part = QDir(moved).filePath(files.first());
    QVERIFY(isFinishedAvi(part));
    QCOMPARE(probeVideo(part).frames, 1);
    QVERIFY(QFile::exists(RecordingMarker::markerPath(part)));
    QVERIFY(repairUnfinishedRecordings(QDir(moved)).isEmpty());
    QVERIFY(!QFile::exists(RecordingMarker::markerPath(part)));
    QCOMPARE(probeVideo(part).frames, 1);
}

// A write of the recording fails, as under a quota (a file-size limit on
// this process for a moment): recording stops, the window says so, and the
// file keeps its marker; the next start makes it play with every frame that
// was taken.
void tst_Recorder::failedWriteShowsRecordError()
{
    WindowDriver viewer;
    FramePipeline &pipeline = *viewer.window.findChild<FramePipeline *>();
    QSignalSpy stopped(viewer.window.findChild<RecordingSink *>(), &RecordingSink::recordingStopped);
    viewer.click("record");
    pipeline.process(makeJpeg(QSize(320, 240), 0));
    QCOMPARE(recordings().size(), 1);
    const QString file = QDir::current().absoluteFilePath(recordings().first());

    struct rlimit unlimited;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto fileSizeHandler = std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit quota = {rlim_t(QFileInfo(file).size() + 100000), unlimited.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &quota), 0);
    auto lift = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, fileSizeHandler);
    });
    int taken = 1;
    for (int i = 1; i < MostFrames && recording; ++i) {
        pipeline.process(makeJpeg(QSize(320, 240), i));
        taken += recording ? 1 : 0;
    }
    lift.dismiss();
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    std::signal(SIGXFSZ, fileSizeHandler);

    QCOMPARE(stopped.count(), 1);
    QCOMPARE(viewer.status(), QStringLiteral("record error!"));
    QVERIFY(!recording);
    QVERIFY(!videoWriter);
    QVERIFY(taken > 1);
    QVERIFY(QFile::exists(RecordingMarker::markerPath(file)));
    QCOMPARE(repairUnfinishedRecordings(QDir::current()), QStringList{file});
    QCOMPARE(probeVideo(file).frames, taken);
    QCOMPARE(hiddenFiles(), QStringList());
}

void tst_Recorder::stopAfterLongOutage_data()
{
    QTest::addColumn<int>("stopAfter");  // s after the one frame at 10:00:00
    QTest::addColumn<qint64>("sizeLimit");
    QTest::addColumn<double>("duration"); // s; -1: only within the size limit

    QTest::newRow("within the hour") << 1800 << PartSizeLimit << 1800.0;
    QTest::newRow("across two full hours") << 9000 << PartSizeLimit << 3600.0;
    // Each empty slot adds a chunk and an index entry.
    QTest::newRow("past the size limit") << 3000 << qint64(256 * 1024) << -1.0;
}

// 停止录制 after a long outage: the last picture shows on until now, but
// never past the full hour or the size where the part would have been cut.
void tst_Recorder::stopAfterLongOutage()
{
    QFETCH(int, stopAfter);
    QFETCH(qint64, sizeLimit);
    QFETCH(double, duration);
    TestClock clock(TenOClock);
    VideoRecorder::instance().setPartSizeLimit(sizeLimit);
    const auto restore = qScopeGuard([] { VideoRecorder::instance().setPartSizeLimit(PartSizeLimit); });
    QVERIFY(VideoRecorder::instance().startIn(QDir::current()));
    recordFrame(1);
    clock.advance(qint64(stopAfter) * 1000);
    QVERIFY(VideoRecorder::instance().stop());

    QCOMPARE(recordings(), QStringList{QStringLiteral("10-00-00.avi")});
    const QString file = recordings().first();
    QVERIFY(isFinishedAvi(file));
    const VideoProbe probe = probeVideo(file);
    QCOMPARE(probe.frames, 1);
    const qint64 size = QFileInfo(file).size();
    QVERIFY2(size <= sizeLimit, qPrintable(QString::number(size)));
    if (duration > 0)
        QVERIFY2(qAbs(probe.duration - duration) < 0.001, qPrintable(QString::number(probe.duration)));
    else
        QVERIFY2(probe.duration > 60 && probe.duration < stopAfter, qPrintable(QString::number(probe.duration)));
    QCOMPARE(hiddenFiles(), QStringList());
}

// An NTP step sets the clock back across a full hour: the timeline goes on
// where it was, and the part is cut at the full hour of the clock as it is
// now, not an hour later.
void tst_Recorder::clockSetBack()
{
    TestClock clock(QDateTime(QDate(2024, 3, 1), QTime(10, 30)));
    QVERIFY(VideoRecorder::instance().startIn(QDir::current()));
    for (int i = 0; i < 20; ++i) {
        recordFrame(i);
        clock.advance(50);
    }
    clock.set(QDateTime(QDate(2024, 3, 1), QTime(9, 59, 59)));
    for (int i = 20; i < 60; ++i) {
        recordFrame(i);
        clock.advance(50);
    }
    QVERIFY(VideoRecorder::instance().stop());

    QStringList parts = recordings();
    parts.sort();
    QCOMPARE(parts, (QStringList{"10-00-00.avi", "10-30-00.avi"}));
    QList<qint64> consecutive;
    for (int slot : countFrom(0, 40))
        consecutive.append(slot);
    QCOMPARE(frameSlots(QStringLiteral("10-30-00.avi")), consecutive);
    QCOMPARE(recordedFrames(QStringLiteral("10-30-00.avi")), countFrom(0, 40));
    QCOMPARE(probeVideo(QStringLiteral("10-30-00.avi")).duration, 2.0);
    QCOMPARE(recordedFrames(QStringLiteral("10-00-00.avi")), countFrom(40, 20));
    QCOMPARE(hiddenFiles(), QStringList());
}

// With the limit as the program has it, a part is cut below 1 GiB, close
// to it, and stays one plain RIFF chunk without the OpenDML extension.
void tst_Recorder::partsBelowDefaultSizeLimit()
{
    TestClock clock(TenOClock);
    cv::Mat noise(240, 320, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    QVERIFY(VideoRecorder::instance().startIn(QDir::current()));
    int frames = 0;
    while (recordings().size() < 2) {
        QVERIFY(VideoRecorder::instance().record(noise));
        ++frames;
        clock.advance(50);
    }
    QVERIFY(VideoRecorder::instance().stop());

    const QStringList files = inOrderMade(recordings());
    QCOMPARE(files.size(), 2);
    const qint64 size = QFileInfo(files.first()).size();
    constexpr qint64 GiB = qint64(1) << 30;
    QVERIFY2(size <= GiB && size > GiB - 1024 * 1024, qPrintable(QString::number(size)));
    QFile part(files.first());
    QVERIFY(part.open(QIODevice::ReadOnly));
    const QByteArray riff = part.read(12);
    QCOMPARE(riff.left(4), QByteArray("RIFF"));
    QCOMPARE(riff.mid(8, 4), QByteArray("AVI "));
    QCOMPARE(qint64(qFromLittleEndian<quint32>(riff.constData() + 4)) + 8, size);
    QCOMPARE(countFramesOnDisk(files.first()) + countFramesOnDisk(files.last()), frames);
    QCOMPARE(countFramesOnDisk(files.last()), 1);
}

QTEST_MAIN(tst_Recorder)
#include "tst_recorder.moc"
