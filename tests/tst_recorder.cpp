#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <memory>

#include "cannotrun.h"
#include "frames/framepipeline.h"
#include "recorder/videorecorder.h"
#include "testsupport.h"
#include "recorder/recorderstate.h"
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
    QCOMPARE(freeRecordingName(QDir::current(), time), name);
}

void tst_Recorder::takenNameGetsCounter()
{
    const QTime time(9, 5, 3);
    const auto take = [](const QString &name) {
        QFile file(name);
        return file.open(QIODevice::WriteOnly);
    };
    QCOMPARE(freeRecordingName(QDir::current(), time), QStringLiteral("09-05-03.avi"));
    QVERIFY(take(QStringLiteral("09-05-03.avi")));
    QCOMPARE(freeRecordingName(QDir::current(), time), QStringLiteral("09-05-03-1.avi"));
    QVERIFY(take(QStringLiteral("09-05-03-1.avi")));
    QCOMPARE(freeRecordingName(QDir::current(), time), QStringLiteral("09-05-03-2.avi"));
    // Only the folder asked about counts.
    QTemporaryDir elsewhere;
    QCOMPARE(freeRecordingName(QDir(elsewhere.path()), time), QStringLiteral("09-05-03.avi"));

    // A recording started in the same second as an earlier one keeps it.
    QVERIFY(VideoRecorder::instance().start(freeRecordingName(QDir::current(), time)));
    VideoRecorder::instance().stop();
    QVERIFY(QFile::exists(QStringLiteral("09-05-03-2.avi")));
    QCOMPARE(QFile(QStringLiteral("09-05-03.avi")).size(), 0);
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
    FramePipeline pipeline{nullptr, &VideoRecorder::instance()};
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

QTEST_MAIN(tst_Recorder)
#include "tst_recorder.moc"
