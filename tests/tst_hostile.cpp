// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <deque>
#include <memory>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cannotrun.h"
#include "frames/framepipeline.h"
#include "recorder/avioutput.h"
#include "recorder/recovery/recordingrepair.h"
#include "testsupport.h"
#include "window/widget.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER
#endif
#endif

namespace {

const QByteArray StreamRequest = QByteArrayLiteral("GET /?action=stream\n\n");
// No boundary after the blank line; each part made with PartHeader or part() brings its own
// opening boundary.
const QByteArray ReplyHeader = QByteArrayLiteral(
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n");
const QByteArray PartHeader = QByteArrayLiteral("--frame\r\nContent-Type: image/jpeg\r\n\r\n");

constexpr qint64 MiB = 1024 * 1024;
constexpr qsizetype FloodBlockSize = 64 * 1024;
// Waits for what a flood or a soak has to get through first.
constexpr int LongWait = 60000;

// Flat fixture colours, far enough apart to be told apart after JPEG and the stamp.
enum Colour { Red, Green, Yellow, Magenta, Cyan, White, Orange, Purple, ColourCount };
// Both lie outside the colour indices 0 to 7, so results from recognise() never collide with a
// colour.
constexpr int NotRecognised = -1;
constexpr int NoPicture = -2;

QRgb rgbOf(int colour)
{
    static const QRgb values[ColourCount] = {
        qRgb(220, 40, 40),  qRgb(40, 200, 60),  qRgb(235, 225, 50), qRgb(220, 50, 210),
        qRgb(50, 210, 220), qRgb(245, 245, 245), qRgb(245, 150, 30), qRgb(130, 50, 180),
    };
    return values[colour];
}

QByteArray flatJpeg(int colour, const QSize &size = QSize(320, 240))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(rgbOf(colour));
    return encodeJpeg(image, 90);
}

// One image of a multipart reply, as a camera streaming server sends it.
QByteArray part(const QByteArray &jpeg)
{
    return "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(jpeg.size())
        + "\r\n\r\n" + jpeg + "\r\n";
}

QByteArray flatPart(int colour)
{
    return part(flatJpeg(colour));
}

// The fixture colour of a picture, sampled below and right of the time stamp.
int recognise(const QPixmap &pixmap)
{
    // An empty label gives NoPicture, which tests use to spot a blank picture.
    if (pixmap.isNull())
        return NoPicture;
    const QImage image = pixmap.toImage();
    if (image.width() < 320 || image.height() < 240)
        return NotRecognised;
    int red = 0, green = 0, blue = 0, samples = 0;
    // Nine samples at x 180, 240, 300 and y 80, 140, 200, all inside a 320x240 picture; the
    // averages must fall within 40 of a fixture colour on each channel, e.g. average red 215
    // against Red's 220 differs by 5.
    for (int y : {80, 140, 200}) {
        for (int x : {180, 240, 300}) {
            const QRgb pixel = image.pixel(x, y);
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
            ++samples;
        }
    }
    for (int colour = 0; colour < ColourCount; ++colour) {
        const QRgb expected = rgbOf(colour);
        if (qAbs(red / samples - qRed(expected)) < 40 && qAbs(green / samples - qGreen(expected)) < 40
            && qAbs(blue / samples - qBlue(expected)) < 40)
            return colour;
    }
    return NotRecognised;
}

// The offset of the longest marker segment in front of the scan.
qsizetype longestSegmentOffset(const QByteArray &jpeg)
{
    qsizetype longest = -1;
    int longestLength = 0;
    // Walks from just after the start marker, jumping segment by segment by each big-endian
    // length, until the scan marker; returns -1 when there is no segment before it.
    for (qsizetype at = 2; at + 4 <= jpeg.size() && uchar(jpeg[at + 1]) != 0xDA;) {
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (length > longestLength) {
            longest = at;
            longestLength = length;
        }
        at += 2 + length;
    }
    return longest;
}

qsizetype entropyDataOffset(const QByteArray &jpeg)
{
    const qsizetype scan = jpegSegmentOffset(jpeg, 0xDA);
    // The scan header's length counts its own two bytes, so the entropy data starts 2 + length
    // past the marker.
    return scan + 2 + ((uchar(jpeg[scan + 2]) << 8) | uchar(jpeg[scan + 3]));
}

// Flips bits in the entropy-coded data without making or breaking any FF.
QByteArray withFlippedEntropyBytes(QByteArray jpeg)
{
    // Every seventh byte from 4 past the start of the entropy data to 4 before the end is XORed
    // with 0x5A, skipping bytes that are FF, follow an FF, or would become FF (0xA5 ^ 0x5A =
    // 0xFF), so marker framing stays as it was.
    for (qsizetype at = entropyDataOffset(jpeg) + 4; at < jpeg.size() - 4; at += 7) {
        const uchar byte = uchar(jpeg[at]);
        if (byte != 0xFF && uchar(jpeg[at - 1]) != 0xFF && (byte ^ 0x5A) != 0xFF)
            jpeg[at] = char(byte ^ 0x5A);
    }
    return jpeg;
}

// Random bytes with no FF D8 anywhere, nor across the joint of two copies.
QByteArray bytesWithoutStartMarker(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype at = 0; at < size; ++at)
        bytes[at] = char(random.bounded(256));
    // Each FF D8 pair becomes FF D7, so no start marker is left inside.
    for (qsizetype at = 1; at < size; ++at) {
        if (uchar(bytes[at - 1]) == 0xFF && uchar(bytes[at]) == 0xD8)
            bytes[at] = char(0xD7);
    }
    // The 'x' at both ends means that an FF at the end of one copy is never followed by D8 at the
    // start of the next.
    bytes[0] = 'x';
    bytes[size - 1] = 'x';
    return bytes;
}

// Random entropy-coded data: every FF is stuffed, so no marker ever comes.
QByteArray endlessEntropyData(qsizetype size, quint32 seed)
{
    QByteArray bytes = bytesWithoutStartMarker(size, seed);
    // After each FF the next byte is forced to 0 and skipped over, so every FF is stuffed.
    for (qsizetype at = 0; at + 1 < size; ++at) {
        if (uchar(bytes[at]) == 0xFF)
            bytes[++at] = 0;
    }
    bytes[size - 1] = 'x';
    return bytes;
}

// A camera on 127.0.0.1 that answers the stream request with whatever the test
// queues, as fast as the client takes it or a few bytes per event-loop turn.
class TestCamera : public QObject
{
public:
    TestCamera()
    {
        // Port 0 by default, so the system picks a free port, read back by port().
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, &TestCamera::accept);
        // An interval of 0 runs writeSome once per event-loop turn while data is queued.
        pump.setInterval(0);
        connect(&pump, &QTimer::timeout, this, &TestCamera::writeSome);
    }

    quint16 port() const { return server.serverPort(); }
    // Waits for the stream request on the given connection, counted from 1.
    bool waitForRequest(int connection)
    {
        // Checks the count equals the number given, so a wait for connection 2 does not pass on
        // the first connection's request.
        return QTest::qWaitFor([&] { return connectionCount == connection && request.endsWith("\n\n"); });
    }

    // 0: as fast as the client reads.
    void setBytesPerTurn(int bytes) { bytesPerTurn = bytes; }

    // Queues one piece with a repeat count instead of a concatenated copy, e.g. a 64 KiB block
    // sent 1024 times makes a 64 MiB flood while holding only 64 KiB.
    void send(const QByteArray &bytes, qint64 times = 1)
    {
        if (bytes.isEmpty() || times <= 0)
            return;
        queue.push_back({bytes, times, 0});
        pump.start();
    }

    // Drained only when nothing is queued and the socket has no bytes still waiting to go out.
    bool drained() const { return queue.empty() && (!client || client->bytesToWrite() == 0); }
    bool waitUntilDrained(int timeout = LongWait)
    {
        return QTest::qWaitFor([this] { return drained(); }, timeout);
    }

    // Drops what is still queued and closes once the socket has written the rest.
    void hangUp()
    {
        // disconnectFromHost waits until the socket's pending bytes are written before closing.
        queue.clear();
        if (client)
            client->disconnectFromHost();
    }

private:
    struct Piece
    {
        QByteArray bytes;
        qint64 timesLeft;
        // How far into bytes the current repetition has been written.
        qsizetype offset;
    };

    // In full-speed mode, writing stops once the socket holds 256 KiB unsent, so the test's own
    // buffers stay small while the client is slow.
    static constexpr qint64 HighWater = 256 * 1024;
    static constexpr qint64 Chunk = 64 * 1024;

    void accept()
    {
        // A new connection replaces the previous one, whose socket the reset deletes;
        // setParent(nullptr) leaves this unique_ptr as the socket's only owner.
        client.reset(server.nextPendingConnection());
        client->setParent(nullptr);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ++connectionCount;
        request.clear();
        // Anything still queued for the previous connection is dropped, so it never reaches the
        // new one.
        queue.clear();
        connect(client.get(), &QTcpSocket::readyRead, this, [this] { request += client->readAll(); });
    }

    void writeSome()
    {
        if (queue.empty()) {
            pump.stop();
            return;
        }
        // The pump keeps running while not connected, so the queue is sent once a client is there.
        if (!client || client->state() != QAbstractSocket::ConnectedState)
            return;
        // Trickle mode writes at most bytesPerTurn bytes and flushes them right away, so each
        // event-loop turn delivers only that much.
        if (bytesPerTurn > 0) {
            writeFromQueue(bytesPerTurn);
            client->flush();
            return;
        }
        while (!queue.empty() && client->bytesToWrite() < HighWater)
            writeFromQueue(Chunk);
    }

    void writeFromQueue(qint64 budget)
    {
        // The budget spans pieces: with 16 bytes and 10 left in the front piece, it writes those
        // 10, finishes that repetition, then 6 bytes of the next.
        while (budget > 0 && !queue.empty()) {
            Piece &piece = queue.front();
            const qint64 count = qMin(budget, qint64(piece.bytes.size() - piece.offset));
            client->write(piece.bytes.constData() + piece.offset, count);
            budget -= count;
            piece.offset += count;
            if (piece.offset == piece.bytes.size()) {
                // Starts the next repetition from the top; the piece leaves the queue after its
                // last one.
                piece.offset = 0;
                if (--piece.timesLeft == 0)
                    queue.pop_front();
            }
        }
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> client;
    QByteArray request;
    std::deque<Piece> queue;
    QTimer pump;
    int bytesPerTurn = 0;
    int connectionCount = 0;
};

// The window, watching a test camera.
class Viewer : public WindowDriver
{
public:
    // Connects to the camera and waits until its first picture, red, shows.
    bool watch(TestCamera &camera)
    {
        connectTo(camera.port());
        // connectTo is not awaited; the camera waiting for request 1 is what tells the window has
        // connected.
        if (!camera.waitForRequest(1))
            return false;
        camera.send(ReplyHeader + flatPart(Red));
        return QTest::qWaitFor([this] { return shown() == int(Red); });
    }

    int shown() const { return recognise(picture()); }
};

// Every picture the label shows, looked at once per event-loop turn.
class PictureLog : public QObject
{
public:
    // Looks once at construction, so the label's state before the first timer tick is logged too,
    // e.g. NoPicture for an empty label.
    explicit PictureLog(const QLabel *label)
        : label(label)
    {
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, &PictureLog::look);
        timer.start();
        look();
    }

    void clear() { pictures.clear(); }
    QList<int> pictures;

private:
    void look()
    {
        const QPixmap pixmap = label->pixmap();
        // The cache key changes only when the label is given another pixmap, so each picture shown
        // is logged once however many turns it stays.
        if (pixmap.cacheKey() == lastKey)
            return;
        lastKey = pixmap.cacheKey();
        pictures.append(recognise(pixmap));
    }

    const QLabel *label;
    QTimer timer;
    qint64 lastKey = -1;
};

// A small tmpfs mounted over a folder for the life of the object (needs root).
class SmallDisk
{
public:
    SmallDisk(const QString &folder, const QByteArray &size)
        : folder(folder)
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=" + QString::fromLatin1(size), "tmpfs", folder});
        // Mounted only if mount ran, exited normally and returned 0; otherwise error holds its
        // error output and the process's error string.
        mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        if (!mounted)
            error = QString::fromLocal8Bit(mount.readAllStandardError()).trimmed() + mount.errorString();
    }
    ~SmallDisk()
    {
        // A lazy unmount, so the mount goes away even while something still has files open on it.
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {"-l", folder});
    }

    const QString folder;
    bool mounted = false;
    QString error;
};

// Writes beyond the size stop with EFBIG, as on a full disk, instead of SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // SIGXFSZ would otherwise end the process at the limit; ignored, the write fails with
        // EFBIG instead.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { lift(); }

    void lift()
    {
        // Runs once, from lift() or the destructor, whichever comes first.
        if (!active)
            return;
        const rlimit restored{saved.rlim_max, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &restored);
        std::signal(SIGXFSZ, previousHandler);
        active = false;
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
    bool active = true;
};

// Root passes every permission check; file access as nobody makes modes count.
class UnprivilegedFileAccess
{
public:
    UnprivilegedFileAccess()
    {
        // Only root changes its file-system uid; setfsuid returns the previous one, which the
        // destructor puts back.
        if (geteuid() == 0)
            previous = setfsuid(65534);
    }
    ~UnprivilegedFileAccess()
    {
        if (previous >= 0)
            setfsuid(uid_t(previous));
    }

private:
    int previous = -1;
};

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void floodKeepsMemoryBounded_data();
    void floodKeepsMemoryBounded();
    void goodFrameShowsAfterBadBytes_data();
    void goodFrameShowsAfterBadBytes();
    void reconnectShowsNothingOfTheCutConnection_data();
    void reconnectShowsNothingOfTheCutConnection();
    void trickleShowsEveryFrame();
    void backlogInOneDelivery_data();
    void backlogInOneDelivery();
    void soakWhileRecording();
    void recordingCannotStart_data();
    void recordingCannotStart();
    void recordingOntoFullDisk();
    void recordingStopsBeforeDiskIsFull();

private:
    QString startFolder;
};

void tst_Hostile::initTestCase()
{
    // Tests change into temporary folders; cleanup() goes back here after each one.
    startFolder = QDir::currentPath();
    QVERIFY(jpegSegmentOffset(flatJpeg(Red), 0xC0) > 0);
}

void tst_Hostile::cleanup()
{
    // Runs after every test function, also after a failed one, so the next test starts from the
    // original folder.
    QDir::setCurrent(startFolder);
}

void tst_Hostile::floodKeepsMemoryBounded_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("block");

    // The flood block is 64 KiB, sent 64 MiB / 64 KiB = 1024 times.
    QTest::newRow("bytes without a start marker") << QByteArray() << bytesWithoutStartMarker(FloodBlockSize, 1);
    const QByteArray jpeg = flatJpeg(Orange);
    // The part header and the image up to its entropy data, followed by the endless stuffed data,
    // so the window sees an image that is open but never ends.
    QTest::newRow("image that never ends")
        << PartHeader + jpeg.left(entropyDataOffset(jpeg)) << endlessEntropyData(FloodBlockSize, 2);
}

void tst_Hostile::floodKeepsMemoryBounded()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, block);
    const qint64 flood = 64 * MiB;

    TestCamera camera;
    Viewer viewer;
    QVERIFY(viewer.watch(camera));

    // Growth is measured from here, after the first picture is shown, so start-up allocations do
    // not count.
    const MemoryGrowth memory;
    camera.send(head);
    camera.send(block, flood / block.size());
    // The "\r\n" ends the flooded part; a green picture must show afterwards, proving the window
    // still finds whole images.
    camera.send("\r\n" + flatPart(Green));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Green), LongWait);
    QVERIFY(camera.waitUntilDrained());

    const qint64 growth = memory.currentBytes();
    const qint64 peakGrowth = memory.peakBytes();
    qInfo("resident before %lld KiB, growth %lld KiB, peak growth %lld KiB, after %lld MiB sent",
          memory.startBytes() / 1024, growth / 1024, peakGrowth / 1024, flood / MiB);
#ifndef UNDER_ADDRESS_SANITIZER
    // The receive buffer is bounded at 8 MiB; allow for its growth policy and
    // the socket buffers.
    QVERIFY2(peakGrowth < 64 * MiB, qPrintable(QString::number(peakGrowth)));
    QVERIFY2(growth < 64 * MiB, qPrintable(QString::number(growth)));
#else
    // The sanitizer's quarantine holds on to freed memory, so sizes say nothing here.
#endif
}

void tst_Hostile::goodFrameShowsAfterBadBytes_data()
{
    QTest::addColumn<QByteArray>("bad");

    const QByteArray jpeg = flatJpeg(Magenta);
    const qsizetype entropy = entropyDataOffset(jpeg);
    // Offset of the FF C4 segment, a Huffman table segment in baseline JPEG.
    const qsizetype huffman = jpegSegmentOffset(jpeg, 0xC4);

    QTest::newRow("header claiming 65535x65535") << part(withClaimedSize(jpeg, 65535, 65535));
    // Qt's reader refuses sides above 65500; the largest it takes:
    QTest::newRow("header claiming 65500x65500") << part(withClaimedSize(jpeg, 65500, 65500));
    QTest::newRow("header claiming 65500x1") << part(withClaimedSize(jpeg, 65500, 1));
    QTest::newRow("header claiming 1x65500") << part(withClaimedSize(jpeg, 1, 65500));
    QTest::newRow("header claiming 8000x4000") << part(withClaimedSize(jpeg, 8000, 4000));
    QTest::newRow("header claiming 0x0") << part(withClaimedSize(jpeg, 0, 0));
    QTest::newRow("cut off in the header") << PartHeader + jpeg.left(huffman + 20) + "\r\n";
    // The rest that the cut segment claims runs past the next picture's start.
    QTest::newRow("cut off early in a long header segment")
        << PartHeader + jpeg.left(longestSegmentOffset(jpeg) + 8) + "\r\n";
    QTest::newRow("cut off in the entropy data")
        << PartHeader + jpeg.left((entropy + jpeg.size()) / 2) + "\r\n";
    QTest::newRow("end marker missing") << PartHeader + jpeg.chopped(2) + "\r\n";
    QTest::newRow("entropy data cut short") << part(jpeg.left((entropy + jpeg.size()) / 2) + "\xFF\xD9");
    QTest::newRow("start marker alone") << PartHeader + "\xFF\xD8" + "\r\n";
    QTest::newRow("start and end marker only") << part("\xFF\xD8\xFF\xD9");
    QTest::newRow("entropy bytes flipped") << part(withFlippedEntropyBytes(jpeg));
    QTest::newRow("busy picture with bytes flipped")
        << part(withFlippedEntropyBytes(makeJpeg(QSize(320, 240), 3)));
    // 20000 random bytes with no start marker, between the red picture and the green one.
    QTest::newRow("garbage between frames") << bytesWithoutStartMarker(20000, 3);
    QTest::newRow("end markers and fill bytes") << QByteArray("\xFF\xD9\xFF\xFF\xFF\x00\xFF\xD9\xFF", 9);
    QTest::newRow("text between frames") << QByteArray("HTTP/1.0 500 Oops\r\nX: y\r\n\r\n").repeated(50);
}

void tst_Hostile::goodFrameShowsAfterBadBytes()
{
    QFETCH(QByteArray, bad);

    TestCamera camera;
    Viewer viewer;
    QVERIFY(viewer.watch(camera));

    // The limit below allows for Qt's image allocation limit, counted in MiB, plus 64 MiB for
    // everything else.
    const MemoryGrowth memory;
    camera.send(bad + flatPart(Green));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Green), 10000);
    const qint64 peakGrowth = memory.peakBytes();
    qInfo("peak growth %lld KiB", peakGrowth / 1024);
#ifndef UNDER_ADDRESS_SANITIZER
    // No decoding beyond Qt's allocation limit.
    QVERIFY2(peakGrowth < (QImageReader::allocationLimit() + 64) * MiB, qPrintable(QString::number(peakGrowth)));
#endif

    // A further picture must also show, so the bad bytes left nothing behind that holds back later
    // images.
    camera.send(flatPart(Yellow));
    QTRY_COMPARE(viewer.shown(), int(Yellow));
}

void tst_Hostile::reconnectShowsNothingOfTheCutConnection_data()
{
    QTest::addColumn<qsizetype>("cut");

    // The cut picture is Magenta: glued to the next connection's first bytes it
    // would make a whole Magenta picture.
    const QByteArray jpeg = flatJpeg(Magenta);
    const qsizetype entropy = entropyDataOffset(jpeg);
    // Twenty bytes into the Huffman table segment.
    QTest::newRow("cut in the header") << jpegSegmentOffset(jpeg, 0xC4) + 20;
    QTest::newRow("cut in the entropy data") << (entropy + jpeg.size()) / 2;
    // Everything but the end marker, so the next connection's first bytes would complete it.
    QTest::newRow("cut before the end marker") << jpeg.size() - 2;
}

void tst_Hostile::reconnectShowsNothingOfTheCutConnection()
{
    QFETCH(qsizetype, cut);
    const QByteArray cutPicture = flatJpeg(Magenta);

    TestCamera camera;
    Viewer viewer;
    viewer.connectTo(camera.port());
    QVERIFY(camera.waitForRequest(1));
    // The red picture shows, then the Magenta one is cut off at the row's offset.
    camera.send(ReplyHeader + flatPart(Red) + PartHeader + cutPicture.left(cut));
    QTRY_COMPARE(viewer.shown(), int(Red));
    QVERIFY(camera.waitUntilDrained());
    camera.hangUp();
    // The window's status after the camera hangs up; from then on the cut bytes must count for
    // nothing.
    QTRY_COMPARE(viewer.status(), QStringLiteral("socket error!"));

    PictureLog log(viewer.imageLabel());
    // Drops the red picture that the log saw at construction, so only pictures shown after
    // reconnecting are counted.
    log.clear();
    viewer.connectTo(camera.port());
    QVERIFY(camera.waitForRequest(2));
    // A few bytes per turn, so that a glued picture would stay on the label
    // for many turns before the next one replaces it.
    camera.setBytesPerTurn(16);
    // Starts with the rest of the cut picture, so joining it to the old connection's bytes would
    // give a whole Magenta picture.
    camera.send(cutPicture.mid(cut) + "\r\n" + flatPart(Green));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Green), 20000);
    QVERIFY2(!log.pictures.contains(Magenta), "a picture glued from both connections was shown");
    QCOMPARE(log.pictures.last(), int(Green));
    // Green must replace the red picture once, not be shown again.
    QVERIFY2(log.pictures.count(Green) == 1, "the new connection's picture was shown more than once");
}

void tst_Hostile::trickleShowsEveryFrame()
{
    const QList<int> sent{Red, Green, Yellow, Magenta, Cyan};
    QByteArray stream = ReplyHeader;
    for (int colour : sent)
        stream += flatPart(colour);

    TestCamera camera;
    Viewer viewer;
    PictureLog log(viewer.imageLabel());
    viewer.connectTo(camera.port());
    QVERIFY(camera.waitForRequest(1));
    // One byte per event-loop turn, so every JPEG marker and part header is split across reads.
    camera.setBytesPerTurn(1);
    camera.send(stream);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Cyan), LongWait);
    QVERIFY(camera.waitUntilDrained());

    // Without the leading NoPicture, the log must hold each of the five colours once, in the order
    // sent.
    log.pictures.removeAll(NoPicture); // the empty label before the first picture
    QCOMPARE(log.pictures, sent);
}

void tst_Hostile::backlogInOneDelivery_data()
{
    QTest::addColumn<bool>("recordingOn");
    QTest::newRow("recording off: only the newest is shown") << false;
    QTest::newRow("recording on: every image, in order") << true;
}

void tst_Hostile::backlogInOneDelivery()
{
    QFETCH(bool, recordingOn);
    const QList<int> sent{Green, Yellow, Magenta, Cyan};
    QByteArray delivery;
    for (int colour : sent)
        delivery += flatPart(colour);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Recordings are written into the working folder, so the test changes into the temporary
    // folder; cleanup() changes back.
    QVERIFY(QDir::setCurrent(folder.path()));
    TestCamera camera;
    Viewer viewer;
    if (recordingOn)
        viewer.click("record");
    QVERIFY(viewer.watch(camera));
    auto *pipeline = viewer.window.findChild<FramePipeline *>();
    QVERIFY(pipeline);
    QList<int> passes;
    // Records what the label shows each time the pipeline passes a frame on.
    connect(pipeline, &FramePipeline::frameReady, this, [&] { passes.append(viewer.shown()); });

    camera.send(delivery);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Cyan), LongWait);
    QVERIFY(camera.waitUntilDrained());
    // With recording off, the four images in one delivery pass the pipeline once, showing Cyan;
    // with recording on, all four pass, in order.
    QCOMPARE(passes, recordingOn ? sent : QList<int>{Cyan});

    viewer.click("stoprecord");
    const QStringList files = recordingsIn(folder.path());
    QCOMPARE(files.size(), recordingOn ? 1 : 0);
    if (recordingOn) {
        REQUIRE_PROGRAM("ffprobe");
        // One frame for the red picture from watch() plus the four sent.
        QCOMPARE(probeVideo(folder.filePath(files.first())).frames, 1 + int(sent.size()));
    }
}

void tst_Hostile::soakWhileRecording()
{
    REQUIRE_PROGRAM("ffprobe");
#ifdef UNDER_ADDRESS_SANITIZER
    // A shorter soak under the sanitizer, which slows every frame and keeps
    // freed memory in quarantine, so resident sizes say nothing there.
    const int frames = 1000;
#else
    const int frames = 10000;
#endif
    // Memory growth is measured over the frames after the first tenth.
    const int checkpoint = frames / 10;
    const QByteArray pair = flatPart(Red) + flatPart(Green);
    // Sends count frames ending in lastColour: (count - 1) / 2 red-green pairs, one red more if
    // count - 1 is odd, then lastColour; e.g. 1000 gives 499 pairs, one red and the last, 1000
    // frames.
    const auto sendFrames = [&pair](TestCamera &camera, int count, int lastColour) {
        camera.send(pair, (count - 1) / 2);
        if ((count - 1) % 2)
            camera.send(flatPart(Red));
        camera.send(flatPart(lastColour));
    };

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir::setCurrent(folder.path()));
    TestCamera camera;
    Viewer viewer;
    // Connects without watch(), so no red first picture adds a frame; the recording holds exactly
    // frames frames.
    viewer.connectTo(camera.port());
    QVERIFY(camera.waitForRequest(1));
    viewer.click("record");
    QCOMPARE(recordingsIn(folder.path()).size(), 1);

    camera.send(ReplyHeader);
    sendFrames(camera, checkpoint, Yellow);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Yellow), LongWait);
    // Starts after the first checkpoint frames have been shown, so buffers that only grow at start
    // are not counted.
    const MemoryGrowth memory;
    sendFrames(camera, frames - checkpoint, Magenta);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Magenta), 3 * LongWait);
    const qint64 growth = memory.currentBytes();
    viewer.click("stoprecord");

    qInfo("resident after %d frames %lld KiB, growth over the next %d frames %lld KiB", checkpoint,
          memory.startBytes() / 1024, frames - checkpoint, growth / 1024);
#ifndef UNDER_ADDRESS_SANITIZER
    QVERIFY2(growth < 4 * MiB, qPrintable(QString::number(growth)));
#endif
    const QStringList files = recordingsIn(folder.path());
    QCOMPARE(files.size(), 1);
    QCOMPARE(probeVideo(folder.filePath(files.first())).frames, frames);
}

void tst_Hostile::recordingCannotStart_data()
{
    QTest::addColumn<QString>("obstacle");

    QTest::newRow("working folder removed") << QStringLiteral("removed");
    QTest::newRow("working folder read-only") << QStringLiteral("read-only");
    QTest::newRow("disk nearly full") << QStringLiteral("nearly full");
}

// The status says so, and nothing is left in the folder: no file, no marker.
void tst_Hostile::recordingCannotStart()
{
    QFETCH(QString, obstacle);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    std::unique_ptr<SmallDisk> disk;
    const QString filler = QStringLiteral("filler");
    if (obstacle == QLatin1String("nearly full")) {
        disk = std::make_unique<SmallDisk>(folder.path(), "12m");
        if (!disk->mounted)
            CANNOT_RUN("a small tmpfs cannot be mounted here: " + disk->error);
        // 6 MiB left, less than a recording keeps free.
        QFile fill(folder.filePath(filler));
        QVERIFY(fill.open(QIODevice::WriteOnly));
        QVERIFY(fill.write(QByteArray(6 * MiB, 'x')) == 6 * MiB);
    }
    QVERIFY(QDir::setCurrent(folder.path()));
    TestCamera camera;
    Viewer viewer;
    QVERIFY(viewer.watch(camera));

    if (obstacle == QLatin1String("removed")) {
        // Removes the working folder while the process is still inside it, so the record click
        // meets a folder that no longer exists.
        QVERIFY(QDir().rmdir(folder.path()));
        viewer.click("record");
    } else if (obstacle == QLatin1String("read-only")) {
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0555) == 0);
        // In effect only for the record click; as root the mode 0555 would not stop the write.
        const UnprivilegedFileAccess asNobody;
        viewer.click("record");
    } else {
        viewer.click("record");
    }
    QCOMPARE(viewer.status(), QStringLiteral("record error!"));

    camera.send(flatPart(Green));
    QTRY_COMPARE(viewer.shown(), int(Green));
    viewer.click("stoprecord");
    // Back out of the folder before listing it, so nothing the process holds open there skews the
    // check.
    QDir::setCurrent(startFolder);
    QVERIFY(recordingsIn(folder.path()).isEmpty());
    QStringList left = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Only the filler of the "nearly full" row may remain; any other entry is reported by name.
    left.removeOne(filler);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
}

void tst_Hostile::recordingOntoFullDisk()
{
    REQUIRE_PROGRAM("ffprobe");
    // The file-size limit, 200 KiB, stands for the free space on the disk.
    const rlim_t diskSpace = 200 * 1024;
    QByteArray busyFrames;
    for (int seed = 0; seed < 10; ++seed)
        busyFrames += part(makeJpeg(QSize(320, 240), seed * 25));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir::setCurrent(folder.path()));
    TestCamera camera;
    Viewer viewer;
    PictureLog log(viewer.imageLabel());
    QVERIFY(viewer.watch(camera));

    {
        // The limit lasts until the end of this block, so it is lifted before the picture is
        // checked again and the file repaired.
        FileSizeLimit fullDisk(diskSpace);
        viewer.click("record");
        QCOMPARE(recordingsIn(folder.path()).size(), 1);
        log.clear();
        // Ten busy frames sent 20 times, 200 frames, far beyond 200 KiB.
        camera.send(busyFrames, 20);
        camera.send(flatPart(Green));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Green), LongWait);
        viewer.click("stoprecord");
    }
    // The label never went empty while writing failed.
    QVERIFY(!log.pictures.contains(NoPicture));

    camera.send(flatPart(Yellow));
    QTRY_COMPARE(viewer.shown(), int(Yellow));

    // The file could not be finished; the next start makes it play whole
    // with the frames that reached the disk.
    const QString file = folder.filePath(recordingsIn(folder.path()).value(0));
    QVERIFY(!isFinishedAvi(file));
    // Expects this one file, and no other, to be repaired.
    QCOMPARE(repairUnfinishedRecordings(QDir(folder.path())), QStringList{file});
    const int frames = probeVideo(file).frames;
    QVERIFY2(frames > 0, qPrintable(QString::number(frames)));
    // The header counts the timeline's slots, the empty ones too.
    const QList<qint64> slotsOfFrames = frameSlots(file);
    QCOMPARE(slotsOfFrames.size(), frames);
    QCOMPARE(probeVideo(file).headerFrames, slotsOfFrames.last() + 1);
}

void tst_Hostile::recordingStopsBeforeDiskIsFull()
{
    REQUIRE_PROGRAM("ffprobe");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const SmallDisk disk(folder.path(), "12m");
    if (!disk.mounted)
        CANNOT_RUN("a small tmpfs cannot be mounted here: " + disk.error);
    QVERIFY(QDir::setCurrent(folder.path()));

    TestCamera camera;
    Viewer viewer;
    QVERIFY(viewer.watch(camera));

    viewer.click("record");
    QCOMPARE(recordingsIn(folder.path()).size(), 1);
    QByteArray busyFrames;
    for (int seed = 0; seed < 10; ++seed)
        busyFrames += part(makeJpeg(QSize(320, 240), seed * 25));
    // Far more than the disk holds.
    camera.send(busyFrames, 200);
    // The window must stop recording and report it before the disk is full.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.status(), QStringLiteral("record error!"), LongWait);

    // The picture goes on, and the file was finished while there was room.
    camera.send(flatPart(Green));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown(), int(Green), 3 * LongWait);
    const QString file = folder.filePath(recordingsIn(folder.path()).value(0));
    const VideoProbe found = probeVideo(file);
    // Enough frames and seconds to show the file was finished with what was recorded, not left
    // empty.
    QVERIFY2(found.frames > 100, qPrintable(found.report));
    QVERIFY2(found.duration > 5.0, qPrintable(found.report));
    QDir::setCurrent(startFolder);
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
