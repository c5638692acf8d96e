// SPDX-License-Identifier: MIT
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "frames/framedecoder.h"
#include "frames/framepipeline.h"
#include "recorder/videorecorder.h"
#include "testsupport.h"
#include "frames/framesize.h"
#include "window/recordingsink.h"

namespace {

// The pictures' pixels, as the window's display buffer holds them.
unsigned char *display = nullptr;

// A pixel counts as stamp ink only when blue is strong and red and green are both weak, so a
// colour like (30, 40, 230) passes while a mid gray such as (128, 128, 128) fails.
bool isStampBlue(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 60 && qGreen(pixel) < 60;
}

// The pipeline and the pictures it gives for the screen.
struct Screen
{
    RecordingSink recorder;
    // The pipeline writes into the shared display buffer, so a Screen must be built after init has
    // allocated it and be gone before cleanup frees it; each test builds one as a local.
    FramePipeline pipeline{display, &recorder};
    // The spy stores every frameReady emission in order, so count() is the number of passes that
    // emitted and last() holds the latest picture.
    QSignalSpy frames{&pipeline, &FramePipeline::frameReady};

    // The picture of the last pass, read before the next pass reuses its buffer.
    QImage shown() const
    {
        // A null image emitted for undecodable input stays null after copy(), which lets tests
        // tell a blank pass from no pass at all.
        return frames.isEmpty() ? QImage() : frames.last().first().value<QImage>().copy();
    }
};

// The decoded picture with the time drawn as stated: from (0, 30), Hershey
// complex, scale 1, pure blue, thickness 1, 8-connected lines.
QImage stampedReference(const QImage &decoded, const QTime &time)
{
    // On a little-endian machine the converted pixels are stored as blue, green, red, 255, which
    // is the byte layout the four-channel Mat below assumes.
    QImage stamped = decoded.convertToFormat(QImage::Format_RGB32);
    // The Mat wraps the image's own bytes without copying, so anything written into bgra lands in
    // stamped.
    cv::Mat bgra(stamped.height(), stamped.width(), CV_8UC4, stamped.bits(), size_t(stamped.bytesPerLine()));
    cv::Mat bgr;
    // The text is drawn on a three-channel copy; converting back sets the fourth byte of every
    // pixel to 255, as RGB32 expects.
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::putText(bgr, time.toString(QStringLiteral("HH:mm:ss")).toStdString(), cv::Point(0, 30),
                cv::FONT_HERSHEY_COMPLEX, 1.0, cv::Scalar(255, 0, 0), 1, cv::LINE_8);
    // bgra already has the destination's size and type, so cvtColor writes into the wrapped bytes
    // instead of allocating, and stamped receives the drawn text.
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return stamped;
}

} // namespace

class tst_Pipeline : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsStampedPicture();
    void stampSitsInUpperLeftCorner();
    void undecodableImageShowsNoPicture_data();
    void undecodableImageShowsNoPicture();
    void largerImagesFitTheLabel_data();
    void largerImagesFitTheLabel();
    void recordsOnlyWhileRecording();
    void recordsAfterPictureIsShown();
    void manyPasses();

private:
    QTemporaryDir folder;
};

void tst_Pipeline::init()
{
    display = static_cast<unsigned char *>(std::malloc(DisplayBufferSize));
    QVERIFY(folder.isValid());
}

void tst_Pipeline::cleanup()
{
    VideoRecorder::instance().stop();
    std::free(display);
    display = nullptr;
}

void tst_Pipeline::showsStampedPicture()
{
    const QByteArray jpeg = makeJpeg(QSize(320, 240), 11);
    const QImage decoded = QImage::fromData(jpeg);
    Screen screen;

    // The stamp is the wall clock at the pass; a pass across a second boundary is redone.
    QTime before;
    QTime after;
    // Up to five tries; if every try crosses a second boundary, the QCOMPARE below fails instead
    // of comparing against an ambiguous time.
    for (int attempt = 0; attempt < 5; ++attempt) {
        before = QTime::currentTime();
        screen.pipeline.process(jpeg);
        after = QTime::currentTime();
        // Equal seconds at both ends, for example 10:15:07.2 and 10:15:07.9, mean the stamp can
        // only read the time held in before.
        if (before.second() == after.second())
            break;
    }
    QCOMPARE(before.second(), after.second());

    const QImage shown = screen.shown();
    QCOMPARE(shown.size(), QSize(320, 240));
    QVERIFY2(compareImages(shown, decoded, 40).largest <= 1, "the picture below the stamp differs");
    // The first check ignores the stamp area's small differences through the tolerance, while this
    // one must match the reference drawn with before's time almost exactly.
    QVERIFY2(compareImages(shown, stampedReference(decoded, before)).largest <= 1,
             qPrintable(QStringLiteral("not stamped with %1").arg(before.toString(Qt::TextDate))));
    // A stamp one second earlier must differ clearly, proving that the exact match above depends
    // on the time text and not only on the picture.
    QVERIFY(compareImages(shown, stampedReference(decoded, before.addSecs(-1))).largest > 100);
}

// The ink of the text drawn by the library itself at the origin (0, 30).
QRect inkAtStampOrigin(const QString &text)
{
    // Same 320x240 size as the shown pictures, so the text is clipped the same way.
    cv::Mat blank(240, 320, CV_8UC3, cv::Scalar::all(0));
    cv::putText(blank, text.toStdString(), cv::Point(0, 30), cv::FONT_HERSHEY_COMPLEX, 1.0,
                cv::Scalar(255, 0, 0), 1, cv::LINE_8);
    cv::Mat blue;
    // Channel 0 is blue in BGR order; boundingRect on a single-channel 8-bit Mat boxes its nonzero
    // pixels.
    cv::extractChannel(blank, blue, 0);
    const cv::Rect ink = cv::boundingRect(blue);
    return QRect(ink.x, ink.y, ink.width, ink.height);
}

void tst_Pipeline::stampSitsInUpperLeftCorner()
{
    const QByteArray jpeg = makeJpeg(QSize(320, 240), 4);
    const QImage decoded = QImage::fromData(jpeg);
    Screen screen;
    // The clock is read on both sides of the pass, and the stamp's left edge must match the ink of
    // one of the two readings, because a second may change in between.
    const QString before = QTime::currentTime().toString(Qt::TextDate);
    screen.pipeline.process(jpeg);
    const QString after = QTime::currentTime().toString(Qt::TextDate);
    const QImage shown = screen.shown();
    QCOMPARE(shown.size(), QSize(320, 240));

    QRect stamp;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            // Pixels that are stamp blue now but were not in the decoded picture are unioned into
            // one bounding rectangle.
            if (isStampBlue(shown.pixel(x, y)) && !isStampBlue(decoded.pixel(x, y)))
                stamp |= QRect(x, y, 1, 1);
        }
    }
    // The glyphs' left bearing puts the ink a few columns right of the origin.
    QVERIFY(!stamp.isEmpty());
    QVERIFY2(stamp.left() == inkAtStampOrigin(before).left() || stamp.left() == inkAtStampOrigin(after).left(),
             qPrintable(QString::number(stamp.left())));
    QVERIFY(stamp.left() <= 6);
    // The origin's y is the text baseline and digits and colons have no descenders, so the lowest
    // ink row is 30.
    QCOMPARE(stamp.bottom(), 30);
    QVERIFY2(stamp.top() >= 5 && stamp.top() <= 12, qPrintable(QString::number(stamp.top())));
    // Eight characters at scale 1 end well before the middle column of the 320-wide picture.
    QVERIFY2(stamp.right() < 160, qPrintable(QString::number(stamp.right())));
}

void tst_Pipeline::undecodableImageShowsNoPicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QByteArray("not a picture at all");
    QTest::newRow("markers only") << QByteArray("\xFF\xD8\xFF\xD9", 4);
    // The first 30 bytes of a valid JPEG, so decoding fails inside the header.
    QTest::newRow("cut inside the header") << makeJpeg(QSize(320, 240)).left(30);
}

void tst_Pipeline::undecodableImageShowsNoPicture()
{
    QFETCH(QByteArray, bytes);
    const QByteArray good = makeJpeg(QSize(320, 240), 2);
    Screen screen;

    screen.pipeline.process(good);
    QVERIFY(!screen.shown().isNull());
    // The bad pass must emit a null picture rather than stay silent or repeat the last one, and
    // the next good image must show normally again, giving three emissions in all.
    screen.pipeline.process(bytes);
    QVERIFY(screen.shown().isNull());
    screen.pipeline.process(good);
    QCOMPARE(screen.shown().size(), QSize(320, 240));
    QVERIFY(compareImages(screen.shown(), QImage::fromData(good), 40).largest <= 1);
    QCOMPARE(screen.frames.count(), 3);
}

void tst_Pipeline::largerImagesFitTheLabel_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("shown");
    // Larger images shrink to fit 320x240 keeping their aspect: 1280x720 scales by 0.25 to
    // 320x180, 1000x200 by 0.32 to 320x64, and 160x120 is never enlarged.
    QTest::newRow("640x480") << QSize(640, 480) << QSize(320, 240);
    QTest::newRow("1280x720") << QSize(1280, 720) << QSize(320, 180);
    QTest::newRow("1000x200") << QSize(1000, 200) << QSize(320, 64);
    QTest::newRow("160x120 as it is") << QSize(160, 120) << QSize(160, 120);
}

void tst_Pipeline::largerImagesFitTheLabel()
{
    QFETCH(QSize, source);
    QFETCH(QSize, shown);
    Screen screen;
    screen.pipeline.process(makeJpeg(source, 6));

    const QImage image = screen.shown();
    QCOMPARE(image.size(), shown);
    // Only the mean difference is bounded, since JPEG loss and the pipeline's own scaler may move
    // single pixels further than the reference does.
    const QImage reference = makeTestPicture(source, 6).scaled(shown, Qt::IgnoreAspectRatio,
                                                               Qt::SmoothTransformation);
    const double difference = compareImages(image, reference, 40).mean;
    QVERIFY2(difference < 12.0, qPrintable(QString::number(difference)));
}

void tst_Pipeline::recordsOnlyWhileRecording()
{
    REQUIRE_PROGRAM("ffprobe");
    const QString file = folder.filePath(QStringLiteral("flag.avi"));
    const QByteArray jpeg = makeJpeg(QSize(320, 240), 8);
    RecordingSink recorder;
    FramePipeline pipeline{display, &recorder};

    // Three passes before start, two while recording and one after stop, so only the middle two
    // may reach the file.
    for (int i = 0; i < 3; ++i)
        pipeline.process(jpeg);
    QVERIFY(VideoRecorder::instance().start(file));
    for (int i = 0; i < 2; ++i)
        pipeline.process(jpeg);
    VideoRecorder::instance().stop();
    pipeline.process(jpeg);

    QCOMPARE(probeVideo(file).frames, 2);
}

void tst_Pipeline::recordsAfterPictureIsShown()
{
    REQUIRE_PROGRAM("ffprobe");
    const QString file = folder.filePath(QStringLiteral("order.avi"));
    RecordingSink recorder;
    FramePipeline pipeline{display, &recorder};
    int shownCount = 0;
    // Stopping on the third picture shown keeps its frame out of the file
    // only if the picture goes to the screen before the frame is written.
    QObject::connect(&pipeline, &FramePipeline::frameReady, [&](const QImage &display) {
        QVERIFY(!display.isNull());
        // The third emission stops the recorder from inside the signal; passes 1 and 2 are
        // written, passes 3 and 4 are not, while all four are still shown.
        if (++shownCount == 3)
            VideoRecorder::instance().stop();
    });

    QVERIFY(VideoRecorder::instance().start(file));
    for (int i = 0; i < 4; ++i)
        pipeline.process(makeJpeg(QSize(320, 240), i));
    QCOMPARE(shownCount, 4);
    QCOMPARE(probeVideo(file).frames, 2);
}

void tst_Pipeline::manyPasses()
{
    REQUIRE_PROGRAM("ffprobe");
    const QString file = folder.filePath(QStringLiteral("many.avi"));
    const QList<QByteArray> images = {makeJpeg(QSize(320, 240), 1), makeJpeg(QSize(640, 480), 2),
                                      QByteArray("garbage"), makeJpeg(QSize(160, 120), 3),
                                      makeJpeg(QSize(1000, 200), 4)};
    RecordingSink recorder;
    FramePipeline pipeline{display, &recorder};

    QVERIFY(VideoRecorder::instance().start(file));
    int good = 0;
    // 250 passes cycle the five inputs 50 times each, mixing sizes with one undecodable input.
    for (int pass = 0; pass < 250; ++pass) {
        const QByteArray &image = images.at(pass % images.size());
        pipeline.process(image);
        // Only inputs beginning with the JPEG start marker count, which excludes the 50 "garbage"
        // passes and gives 200 expected frames.
        good += image.startsWith("\xFF\xD8") ? 1 : 0;
    }
    VideoRecorder::instance().stop();
    QCOMPARE(probeVideo(file).frames, good);
}

QTEST_MAIN(tst_Pipeline)
#include "tst_pipeline.moc"
