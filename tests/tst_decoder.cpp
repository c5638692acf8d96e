// SPDX-License-Identifier: MIT
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>

#include "frames/framedecoder.h"
#include "testsupport.h"

namespace {

// Writes the image into an in-memory buffer as PNG, giving bytes that are a valid picture but not
// a JPEG.
QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

} // namespace

class tst_Decoder : public QObject
{
    Q_OBJECT

private slots:
    void decodedSize_data();
    void decodedSize();
    void undecodableBytes_data();
    void undecodableBytes();
    void hostileHeader_data();
    void hostileHeader();
};

void tst_Decoder::decodedSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("expected");

    // The same 3 goes to makeTestPicture in decodedSize, so the reference is drawn from the same
    // picture that was encoded.
    const auto jpegRow = [](const char *name, QSize source, QSize expected) {
        QTest::newRow(name) << makeJpeg(source, 3) << source << expected;
    };
    jpegRow("320x240 as it is", QSize(320, 240), QSize(320, 240));
    jpegRow("160x120 as it is", QSize(160, 120), QSize(160, 120));
    jpegRow("16x12 as it is", QSize(16, 12), QSize(16, 12));
    jpegRow("320x256 fills the buffer exactly", QSize(320, 256), QSize(320, 256));
    // 330x250x4 = 330000 bytes exceeds 327680, so the frame must shrink, here to 316x240 (303360
    // bytes), while 320x256 fits exactly.
    jpegRow("330x250 just over the buffer", QSize(330, 250), QSize(316, 240));
    jpegRow("640x480 halved", QSize(640, 480), QSize(320, 240));
    jpegRow("1280x720 to 320x180", QSize(1280, 720), QSize(320, 180));
    jpegRow("1000x200 to 320x64", QSize(1000, 200), QSize(320, 64));
    jpegRow("200x1000 to 48x240", QSize(200, 1000), QSize(48, 240));
}

void tst_Decoder::decodedSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, source);
    QFETCH(QSize, expected);

    // Checks the size rule on its own before decoding, so a failure shows whether the rule or the
    // decoder is off.
    QCOMPARE(decodedSizeFor(source), expected);
    const QImage decoded = decodeFrame(bytes);
    QCOMPARE(decoded.size(), expected);
    // 327680 is 320x256 pixels at 4 bytes each, the buffer every decoded frame must fit.
    QVERIFY(qint64(decoded.width()) * decoded.height() * 4 <= 327680);

    // The whole picture, scaled, not a crop of it.
    const QImage reference = makeTestPicture(source, 3).scaled(expected, Qt::IgnoreAspectRatio,
                                                               Qt::SmoothTransformation);
    // A mean difference under 12 passes; a crop scaled up would differ far more from the
    // whole-picture reference.
    const double difference = compareImages(decoded, reference).mean;
    QVERIFY2(difference < 12.0, qPrintable(QString::number(difference)));
}

void tst_Decoder::undecodableBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray jpeg = makeJpeg(QSize(64, 48));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    // Only the JPEG start-of-image and end-of-image markers, with nothing between them.
    QTest::newRow("start and end markers only") << QByteArray("\xFF\xD8\xFF\xD9", 4);
    QTest::newRow("cut inside the header") << jpeg.left(20);
    QTest::newRow("zero bytes") << QByteArray(4000, '\0');
    QTest::newRow("a picture that is no JPEG") << encodePng(makeTestPicture(QSize(64, 48)));
}

void tst_Decoder::undecodableBytes()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(decodeFrame(bytes).isNull());
}

void tst_Decoder::hostileHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("allocationLimit"); // Qt's image reader limit in MiB; 0: none
    QTest::addColumn<QSize>("expected");

    const QByteArray jpeg = makeJpeg(QSize(64, 48), 5);
    // Position of the JPEG start-of-scan marker; cutting 40 bytes after it keeps the whole header
    // but only a sliver of image data.
    const int scan = jpeg.indexOf("\xFF\xDA");
    // decodeFrame does not lean on the process-wide allocation limit.
    const int limits[] = {QImageReader::allocationLimit(), 0};
    // Each claimed size yields four rows: whole and truncated body, each under the current reader
    // limit and under no limit.
    const auto rows = [&](const char *name, int width, int height, QSize expected) {
        const QByteArray claimed = withClaimedSize(jpeg, width, height);
        for (int limit : limits) {
            QTest::addRow("%s, whole body, limit %d MiB", name, limit) << claimed << limit << expected;
            QTest::addRow("%s, truncated body, limit %d MiB", name, limit) << claimed.left(scan + 40) << limit
                                                                           << expected;
        }
    };
    // An invalid expected size means the decode must return a null image.
    rows("65535x65535", 65535, 65535, QSize());
    rows("65500x65500", 65500, 65500, QSize());
    rows("46000x46000", 46000, 46000, QSize());
    // One pixel wider than the 7680x4320 row below, the smallest claim listed here that must be
    // refused.
    rows("7681x4320", 7681, 4320, QSize());
    rows("65500x600", 65500, 600, QSize());
    // The largest claim still decoded: the body is short, so libjpeg pads it.
    rows("7680x4320", 7680, 4320, QSize(320, 180));
}

void tst_Decoder::hostileHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, allocationLimit);
    QFETCH(QSize, expected);

    // The limit is restored before any QCOMPARE, since a failing compare returns early and would
    // otherwise leave it changed for later rows.
    const int limitBefore = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(allocationLimit);
    const MemoryGrowth memory;
    const QImage decoded = decodeFrame(bytes);
    const qint64 growth = memory.peakBytes();
    QImageReader::setAllocationLimit(limitBefore);

    // A null QImage reports size 0x0, so an invalid expected size is compared as that.
    QCOMPARE(decoded.size(), expected.isValid() ? expected : QSize(0, 0));
    QCOMPARE(decoded.isNull(), !expected.isValid());
    // A 65535x65535 claim at 4 bytes per pixel would need about 17 GB, so staying under 64 MiB
    // shows the claim was not allocated.
    QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(growth)));
}

QTEST_MAIN(tst_Decoder)
#include "tst_decoder.moc"
