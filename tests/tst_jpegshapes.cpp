// SPDX-License-Identifier: MIT
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "cannotrun.h"
#include "testsupport.h"
#include "window/widget.h"

namespace {

// The request the window must send before the camera replies. waitForRequest compares every byte
// received so far with it, so the test goes on only once exactly these bytes have arrived.
const QByteArray StreamRequest = QByteArrayLiteral("GET /?action=stream\n\n");
// Sent once, before the first part, and only for multipart shapes. Its boundary name matches the
// "--frame" that framed writes before each part.
const QByteArray ReplyHeader = QByteArrayLiteral(
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n");

// Where the time stamp's ink may lie: its text ends on row 30, begins at
// row 5 or below, and stays left of column 160.
const QRect StampBox(0, 4, 170, 28);

// How a camera codes and sends one frame.
struct FrameShape
{
    QSize size{320, 240};
    // The colour space libjpeg codes into. The input rows are always RGB or inverted CMYK, as
    // inputSamples builds them.
    J_COLOR_SPACE colourSpace = JCS_YCbCr;
    int lumaHorizontal = 2; // sampling factors of the first component
    int lumaVertical = 2;
    int restartInterval = 0; // in MCUs; 0 for none
    bool arithmetic = false;
    bool progressive = false;
    bool huffmanTables = true;
    bool multipart = true;
    QByteArray trailer; // after FF D9, before the next part
    int shownEighths = 8; // the size shown, in eighths of the frame's size

    // For example, 640x480 with shownEighths 4 gives 320x240, the size libjpeg decodes at 4/8.
    QSize shownSize() const { return shownEighths == 8 ? size : size * shownEighths / 8; }

    // Each modifier returns a changed copy. This lets the data function chain them from one const
    // baseline without altering it.
    FrameShape sized(int width, int height) const { return with(&FrameShape::size, QSize(width, height)); }
    FrameShape coded(J_COLOR_SPACE space) const { return with(&FrameShape::colourSpace, space); }
    // This one sets two fields by hand, since with() changes only one.
    FrameShape sampled(int horizontal, int vertical) const
    {
        FrameShape shape = *this;
        shape.lumaHorizontal = horizontal;
        shape.lumaVertical = vertical;
        return shape;
    }
    FrameShape restartEvery(int mcus) const { return with(&FrameShape::restartInterval, mcus); }
    FrameShape arithmeticCoded() const { return with(&FrameShape::arithmetic, true); }
    FrameShape progressiveCoded() const { return with(&FrameShape::progressive, true); }
    FrameShape withoutHuffmanTables() const { return with(&FrameShape::huffmanTables, false); }
    FrameShape raw() const { return with(&FrameShape::multipart, false); }
    FrameShape followedBy(const QByteArray &bytes) const { return with(&FrameShape::trailer, bytes); }
    FrameShape shownAtHalfSize() const { return with(&FrameShape::shownEighths, 4); }

    // Both are coded from four-component input, and both are decoded back to inverted CMYK.
    bool isCmykFamily() const { return colourSpace == JCS_CMYK || colourSpace == JCS_YCCK; }

private:
    // T is deduced from both the field and the value, so the value must have the field's exact
    // type, as the int, bool and QByteArray arguments above do.
    template <typename T>
    FrameShape with(T FrameShape::*field, const T &value) const
    {
        FrameShape shape = *this;
        shape.*field = value;
        return shape;
    }
};

// libjpeg reports errors by calling error_exit, which must not return.
struct ErrorJump
{
    // This must stay the first member. libjpeg keeps a pointer to it, and jumpBack casts that
    // pointer back to the whole ErrorJump.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Installed as error_exit. It jumps back to the setjmp of the encode or decode in progress, which
// then takes its cleanup branch.
void jumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump *>(info->err)->jump, 1);
}

// Adobe CMYK as Adobe applications write it: every sample inverted, 255 for no ink.
void toInvertedCmyk(QRgb rgb, uchar *cmyk)
{
    // k is the largest channel and becomes the inverted black sample. For example, rgb(200,100,0)
    // gives k=200 and samples (255,127,0,200), which fromInvertedCmyk turns back into (200,99,0)
    // through integer rounding.
    const int k = qMax(qRed(rgb), qMax(qGreen(rgb), qBlue(rgb)));
    cmyk[0] = uchar(k ? qRed(rgb) * 255 / k : 255);
    cmyk[1] = uchar(k ? qGreen(rgb) * 255 / k : 255);
    cmyk[2] = uchar(k ? qBlue(rgb) * 255 / k : 255);
    cmyk[3] = uchar(k);
}

// Scales each inverted ink sample by the inverted black sample. Pure black, (255,255,255,0), comes
// back as (0,0,0).
QRgb fromInvertedCmyk(const uchar *cmyk)
{
    const int k = cmyk[3];
    return qRgb(cmyk[0] * k / 255, cmyk[1] * k / 255, cmyk[2] * k / 255);
}

// The input rows libjpeg is given: RGB, or inverted CMYK for the CMYK and YCCK shapes.
std::vector<uchar> inputSamples(const QImage &picture, int components)
{
    // Rows are packed one after another with components bytes per pixel and no padding, matching
    // rowBytes in the encoder.
    std::vector<uchar> samples(size_t(picture.width()) * picture.height() * components);
    uchar *out = samples.data();
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x, out += components) {
            const QRgb pixel = picture.pixel(x, y);
            if (components == 4) {
                toInvertedCmyk(pixel, out);
            } else {
                out[0] = uchar(qRed(pixel));
                out[1] = uchar(qGreen(pixel));
                out[2] = uchar(qBlue(pixel));
            }
        }
    }
    return samples;
}

// The test picture coded by libjpeg-turbo as the shape says; empty when it cannot.
QByteArray encodeWithLibjpeg(const FrameShape &shape)
{
    const QImage picture = makeTestPicture(shape.size, 5);
    const int components = shape.isCmykFamily() ? 4 : 3;
    std::vector<uchar> samples = inputSamples(picture, components);

    jpeg_compress_struct info{};
    ErrorJump error{};
    unsigned char *output = nullptr;
    unsigned long outputSize = 0;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    // setjmp returns 0 on this first pass; when jumpBack longjmps here it returns 1, and the
    // branch destroys the compressor and frees whatever output libjpeg had allocated.
    // std::free(nullptr) does nothing, so an early failure is handled too.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(output);
        return QByteArray();
    }
    jpeg_create_compress(&info);
    // libjpeg allocates the output buffer and sets output and outputSize when compression
    // finishes.
    jpeg_mem_dest(&info, &output, &outputSize);
    info.image_width = JDIMENSION(shape.size.width());
    info.image_height = JDIMENSION(shape.size.height());
    info.input_components = components;
    info.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, so that must be set first. jpeg_set_colorspace then
    // resets the component sampling factors, which is why the shape's factors are written after
    // it.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, shape.colourSpace);
    // TRUE limits the quantisation tables to baseline 8-bit values.
    jpeg_set_quality(&info, 90, TRUE);
    info.comp_info[0].h_samp_factor = shape.lumaHorizontal;
    info.comp_info[0].v_samp_factor = shape.lumaVertical;
    // Only for YCCK does the fourth component, K, take the luma factors. The chroma components
    // keep the factor 1 that jpeg_set_colorspace gave them.
    if (shape.colourSpace == JCS_YCCK) {
        info.comp_info[3].h_samp_factor = shape.lumaHorizontal;
        info.comp_info[3].v_samp_factor = shape.lumaVertical;
    }
    info.restart_interval = unsigned(shape.restartInterval);
    info.arith_code = shape.arithmetic;
    // Replaces the single scan with libjpeg's default progressive scan script. It comes after the
    // components are set up because the script depends on them.
    if (shape.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // next_scanline counts the rows libjpeg has accepted, one per call here.
    const JDIMENSION rowBytes = info.image_width * JDIMENSION(components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = samples.data() + size_t(info.next_scanline) * rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copies the bytes so the libjpeg buffer can be freed straight after.
    QByteArray jpeg(reinterpret_cast<const char *>(output), qsizetype(outputSize));
    std::free(output);
    return jpeg;
}

constexpr uchar HuffmanTableMarker = 0xC4;

// The marker segments between FF D8 and the first scan, each with its marker.
QList<QByteArray> headerSegments(const QByteArray &jpeg)
{
    QList<QByteArray> segments;
    qsizetype at = 2;
    // Stops at the start-of-scan marker (FF DA), at a byte that is not FF, or when fewer than four
    // bytes remain. The length field counts itself but not the marker, so FF DB 00 43 makes a
    // segment of 0x43 + 2 = 69 bytes.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA) {
        const qsizetype length = 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
        segments.append(jpeg.mid(at, length));
        at += length;
    }
    return segments;
}

bool isHuffmanTable(const QByteArray &segment)
{
    // Byte 1 is the marker code after FF. Every segment headerSegments returns starts with at
    // least those two bytes.
    return uchar(segment[1]) == HuffmanTableMarker;
}

bool hasHuffmanTables(const QByteArray &jpeg)
{
    const QList<QByteArray> segments = headerSegments(jpeg);
    return std::any_of(segments.begin(), segments.end(), isHuffmanTable);
}

// The JPEG without its DHT segments, as USB webcams send motion-JPEG frames:
// the decoder then uses the standard tables, which libjpeg-turbo codes with
// unless told to optimise them.
QByteArray withoutHuffmanTables(const QByteArray &jpeg)
{
    // Keeps the FF D8 start marker.
    QByteArray result = jpeg.left(2);
    qsizetype scan = 2;
    for (const QByteArray &segment : headerSegments(jpeg)) {
        // scan passes every header segment, kept or dropped, so it ends at the start-of-scan
        // segment. Everything from there on is copied unchanged.
        scan += segment.size();
        if (!isHuffmanTable(segment))
            result += segment;
    }
    return result + jpeg.mid(scan);
}

QByteArray makeFrame(const FrameShape &shape)
{
    const QByteArray jpeg = encodeWithLibjpeg(shape);
    // Dropping the tables changes no scan byte. The same entropy-coded data must therefore decode
    // with the decoder's default tables.
    return shape.huffmanTables ? jpeg : withoutHuffmanTables(jpeg);
}

// The coding of a frame in words, to compare what a frame holds with what was asked for.
QString coding(const FrameShape &shape)
{
    // A colour space not listed here prints as "other", so frames in such spaces still compare.
    static const QMap<int, QString> spaces = {{JCS_GRAYSCALE, "gray"}, {JCS_RGB, "RGB"},
                                              {JCS_YCbCr, "YCbCr"},    {JCS_CMYK, "CMYK"},
                                              {JCS_YCCK, "YCCK"}};
    // For example, the baseline prints "YCbCr 2x2, restart 0, sequential, Huffman, own tables".
    // Size, trailer, multipart and shownEighths are left out because decodeWithLibjpeg does not
    // read them from the header.
    return QStringLiteral("%1 %2x%3, restart %4, %5, %6")
        .arg(spaces.value(shape.colourSpace, QStringLiteral("other")))
        .arg(shape.lumaHorizontal)
        .arg(shape.lumaVertical)
        .arg(shape.restartInterval)
        .arg(shape.progressive ? "progressive" : "sequential")
        .arg(shape.arithmetic      ? "arithmetic"
                 : shape.huffmanTables ? "Huffman, own tables"
                                       : "Huffman, standard tables");
}

// libjpeg-turbo's own decode of the frame, scaled by eighths/8, and what its
// header says of its coding but the tables. CMYK and YCCK frames are decoded to CMYK and read
// as Adobe's inverted CMYK, as Adobe JPEGs are meant.
QImage decodeWithLibjpeg(const QByteArray &jpeg, int eighths, FrameShape *coded)
{
    // Uses the same error jump as the encoder; a failed read or decode returns a null QImage.
    jpeg_decompress_struct info{};
    ErrorJump error{};
    QImage image;
    std::vector<uchar> row;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return QImage();
    }
    jpeg_create_decompress(&info);
    // The source points into jpeg's data, which therefore has to outlive the decode.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()), (unsigned long)jpeg.size());
    jpeg_read_header(&info, TRUE);
    // These fields are read from the header alone. Whether the frame carried Huffman tables is not
    // read here; the caller sets huffmanTables itself.
    coded->colourSpace = info.jpeg_color_space;
    coded->lumaHorizontal = info.comp_info[0].h_samp_factor;
    coded->lumaVertical = info.comp_info[0].v_samp_factor;
    coded->restartInterval = int(info.restart_interval);
    coded->arithmetic = info.arith_code;
    coded->progressive = info.progressive_mode;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK and YCbCr, RGB or gray to RGB. Every output pixel therefore
    // has 4 or 3 samples.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = unsigned(eighths);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    // output_width and output_height are known only after jpeg_start_decompress, with the eighths
    // scale already applied.
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    row.resize(size_t(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        // Taken before jpeg_read_scanlines advances output_scanline.
        const int y = int(info.output_scanline);
        JSAMPROW rows = row.data();
        jpeg_read_scanlines(&info, &rows, 1);
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (JDIMENSION x = 0; x < info.output_width; ++x) {
            const uchar *in = row.data() + size_t(x) * info.output_components;
            out[x] = cmyk ? fromInvertedCmyk(in) : qRgb(in[0], in[1], in[2]);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

// The picture's luma (ITU-R BT.601, as JPEG codes it) as gray RGB.
QImage lumaOf(const QImage &picture)
{
    QImage gray(picture.size(), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            // The weights sum to 1, so white stays 255 and black stays 0.
            const int luma = qRound(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p));
            gray.setPixel(x, y, qRgb(luma, luma, luma));
        }
    }
    return gray;
}

// Mean channel difference, the stamp's box left out.
double meanDifferenceBesideStamp(QImage a, QImage b)
{
    // The images are taken by value, so blacking out the box leaves the caller's images unchanged.
    // Both get the same black box, so that region adds no difference.
    for (QImage *image : {&a, &b}) {
        *image = image->convertToFormat(QImage::Format_RGB32);
        // The temporary QPainter ends with the statement, before the image is read.
        QPainter(image).fillRect(StampBox, Qt::black);
    }
    return compareImages(a, b).mean;
}

// Counts pixels in the box that are exactly blue in shown but not in picture, so blue already in
// the picture is not counted. The box is clipped to shown alone, so picture must be at least as
// large.
int stampPixels(const QImage &shown, const QImage &picture)
{
    const QRgb blue = qRgb(0, 0, 255);
    int count = 0;
    const QRect box = StampBox.intersected(shown.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            count += shown.pixel(x, y) == blue && picture.pixel(x, y) != blue ? 1 : 0;
    }
    return count;
}

// What the camera sends for one frame.
QByteArray framed(const FrameShape &shape, const QByteArray &jpeg)
{
    const QByteArray body = jpeg + shape.trailer;
    if (!shape.multipart)
        return body;
    // Content-Length covers the trailer too, and each part ends with CRLF after its body.
    return "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body + "\r\n";
}

// A camera on 127.0.0.1 that sends what the test gives it once the stream is asked for.
class Camera
{
public:
    Camera()
    {
        // Listens on a free port, which port() reports.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // Only the latest connection is kept. The socket returned is a child of the server.
            client = server.nextPendingConnection();
            QObject::connect(client, &QTcpSocket::readyRead, [this] { request += client->readAll(); });
        });
    }

    quint16 port() const { return server.serverPort(); }
    bool waitForRequest()
    {
        // qWaitFor runs the event loop until the request matches or its default timeout passes.
        return QTest::qWaitFor([this] { return request == StreamRequest; });
    }
    // Call only after waitForRequest succeeds; client stays null until a connection arrives.
    void send(const QByteArray &bytes) { client->write(bytes); }

private:
    QTcpServer server;
    QTcpSocket *client = nullptr; // owned by the server
    QByteArray request;
};

// Runs the test in a folder of its own, where the window records.
class WorkingDirectory
{
public:
    // The test declares this after its QTemporaryDir, so it is destroyed first. The old directory
    // is current again before the temporary one is removed.
    explicit WorkingDirectory(const QString &path)
        : previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~WorkingDirectory() { QDir::setCurrent(previous); }

private:
    const QString previous;
};

} // namespace

// Lets QTest keep FrameShape values in its data column.
Q_DECLARE_METATYPE(FrameShape)

class tst_JpegShapes : public QObject
{
    Q_OBJECT

private slots:
    void showsStampedAndRecords_data();
    void showsStampedAndRecords();
};

void tst_JpegShapes::showsStampedAndRecords_data()
{
    QTest::addColumn<FrameShape>("shape");

    // The defaults give a 320x240 YCbCr frame, sampled 2x2, sequential and Huffman-coded with its
    // own tables, sent as multipart.
    const FrameShape baseline;
    QTest::newRow("baseline 4:2:0") << baseline;
    QTest::newRow("webcam motion-JPEG, 4:2:2 without Huffman tables")
        << baseline.sampled(2, 1).withoutHuffmanTables();
    QTest::newRow("webcam motion-JPEG at 640x480, shown at half size")
        << baseline.sized(640, 480).sampled(2, 1).withoutHuffmanTables().shownAtHalfSize();
    QTest::newRow("4:2:2") << baseline.sampled(2, 1);
    QTest::newRow("4:4:4") << baseline.sampled(1, 1);
    QTest::newRow("4:1:1") << baseline.sampled(4, 1);
    QTest::newRow("4:4:0") << baseline.sampled(1, 2);
    QTest::newRow("restart every MCU") << baseline.restartEvery(1);
    QTest::newRow("restart every 7 MCUs, 4:2:2") << baseline.sampled(2, 1).restartEvery(7);
    QTest::newRow("arithmetic coding") << baseline.arithmeticCoded();
    QTest::newRow("progressive") << baseline.progressiveCoded();
    QTest::newRow("progressive, arithmetic, restarts")
        << baseline.progressiveCoded().arithmeticCoded().restartEvery(5);
    QTest::newRow("grayscale") << baseline.coded(JCS_GRAYSCALE).sampled(1, 1);
    QTest::newRow("RGB-coded, no colour transform") << baseline.coded(JCS_RGB).sampled(1, 1);
    QTest::newRow("Adobe CMYK") << baseline.coded(JCS_CMYK).sampled(1, 1);
    // Keeps 2x2, which encodeWithLibjpeg applies to both Y and K.
    QTest::newRow("Adobe YCCK") << baseline.coded(JCS_YCCK);
    // A size that is not a multiple of the MCU, so the edge blocks are partial.
    QTest::newRow("321x241") << baseline.sized(321, 241);
    QTest::newRow("321x241, 4:2:2, restarts") << baseline.sized(321, 241).sampled(2, 1).restartEvery(3);
    // Smaller than the stamp box, so the stamp check below is skipped for this frame.
    QTest::newRow("1x1") << baseline.sized(1, 1);
    QTest::newRow("1x1 grayscale") << baseline.sized(1, 1).coded(JCS_GRAYSCALE).sampled(1, 1);
    // Padding after the end marker that includes marker-like bytes. The reader must get past it to
    // find the next part.
    QTest::newRow("padding after the end marker")
        << baseline.followedBy(QByteArray(61, '\0') + QByteArray("\xFF\xFF\x00\xFF\xD9\r\n", 6));
    // No reply header and no part headers; the frames simply follow one another.
    QTest::newRow("raw JPEGs back to back, no reply header") << baseline.raw();
    QTest::newRow("raw JPEGs with bytes between") << baseline.raw().followedBy("\r\n--junk\r\n");
}

void tst_JpegShapes::showsStampedAndRecords()
{
    QFETCH(FrameShape, shape);
    const QByteArray jpeg = makeFrame(shape);
    QVERIFY2(!jpeg.isEmpty(), "libjpeg-turbo cannot code this shape");
    FrameShape coded;
    // The reference the window is compared with. coded receives what the frame's header says.
    const QImage expected = decodeWithLibjpeg(jpeg, shape.shownEighths, &coded);
    QVERIFY2(!expected.isNull(), "libjpeg-turbo cannot decode this shape");
    coded.huffmanTables = hasHuffmanTables(jpeg);
    QCOMPARE(expected.size(), shape.shownSize());
    // Proves the frame has the coding asked for, for example that withoutHuffmanTables left no DHT
    // segment.
    QCOMPARE(coding(coded), coding(shape));
    // The frame holds the test picture, so the comparison below means something.
    QImage source = makeTestPicture(shape.size, 5).scaled(shape.shownSize(), Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation);
    // A gray frame has lost its colour, so it is compared with the picture's luma.
    if (shape.colourSpace == JCS_GRAYSCALE)
        source = lumaOf(source);
    const double sourceDifference = meanDifferenceBesideStamp(expected, source);
    // A loose bound that allows for JPEG loss and for smooth scaling of the source.
    QVERIFY2(sourceDifference < 8.0, qPrintable(QString::number(sourceDifference)));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    WorkingDirectory inFolder(folder.path());
    Camera camera;
    Widget window;
    window.findChild<QLineEdit *>("lineEdit")->setText(QStringLiteral("127.0.0.1"));
    window.findChild<QLineEdit *>("port")->setText(QString::number(camera.port()));
    const auto *label = window.findChild<QLabel *>("Image");
    // Recording is switched on before connecting, so both frames sent can be recorded.
    window.findChild<QPushButton *>("record")->click();
    window.findChild<QPushButton *>("connect")->click();
    QVERIFY(camera.waitForRequest());

    // Two frames, the second sent once the first shows, so the bytes after
    // the first must not keep the second from being found.
    camera.send((shape.multipart ? ReplyHeader : QByteArray()) + framed(shape, jpeg));
    // QTRY_VERIFY runs the event loop until the label has a pixmap or the wait times out.
    QTRY_VERIFY(!label->pixmap().isNull());
    const QImage shown = label->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    // The cache key changes when the label gets a new pixmap, which shows the second frame was
    // found and shown.
    const qint64 first = label->pixmap().cacheKey();
    camera.send(framed(shape, jpeg));
    QTRY_VERIFY(label->pixmap().cacheKey() != first);
    window.findChild<QPushButton *>("stoprecord")->click();

    QCOMPARE(shown.size(), shape.shownSize());
    const double difference = meanDifferenceBesideStamp(shown, expected);
    // Tighter than the source bound, because the shown frame should match libjpeg-turbo's own
    // decode everywhere outside the stamp.
    QVERIFY2(difference < 2.0, qPrintable(QString::number(difference)));
    // Checked only when the frame reaches past the box's right and bottom edges. 320x240 does; 1x1
    // does not.
    if (shown.width() > StampBox.right() && shown.height() > StampBox.bottom()) {
        const int stamp = stampPixels(shown, expected);
        QVERIFY2(stamp >= 50, qPrintable(QString::number(stamp)));
    }

    REQUIRE_PROGRAM("ffprobe");
    const QStringList recordings = QDir().entryList({QStringLiteral("*.avi")}, QDir::Files);
    QCOMPARE(recordings.size(), 1);
    // Both frames sent must be in the one recording.
    QCOMPARE(probeVideo(recordings.first()).frames, 2);
}

QTEST_MAIN(tst_JpegShapes)
#include "tst_jpegshapes.moc"
