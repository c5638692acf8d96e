// SPDX-License-Identifier: MIT
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QtEndian>

#include <cstdlib>
#include <memory>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "framemarks.h"
#include "frames/framepipeline.h"
#include "frames/framesize.h"
#include "recorder/videorecorder.h"
#include "rtsptestcamera.h"
#include "stream/rtspstream.h"
#include "testsupport.h"
#include "vlccamera.h"
#include "window/recordingsink.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER
#endif
#endif

using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int StreamTimeoutMs = 20000;
// Set in the copy of this program that runs in a network namespace of its own.
const char *const InNamespace = "MONITOR_RTSP_IN_NETNS";

unsigned char *display = nullptr;

// The warnings written while it lives, from any thread.
class WarningLog
{
public:
    WarningLog()
    {
        current = this;
        previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }

    QStringList lines() const
    {
        const QMutexLocker lock(&mutex);
        return seen;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg && current) {
            const QMutexLocker lock(&current->mutex);
            current->seen.append(text);
        }
        previous(type, context, text);
    }

    static inline WarningLog *current = nullptr;
    static inline QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList seen;
};

// The stream feeding the frame pipeline, as the window wires them, and what
// the pipeline shows: the camera's frame number in each stamped picture.
struct Viewer
{
    RtspStream stream;
    RecordingSink recorder;
    FramePipeline pipeline;
    QSignalSpy endings{&stream, &RtspStream::ended};
    QList<int> numbers;
    QSize size;
    int unstamped = 0;
    QTime since = QTime::currentTime();

    Viewer()
        : pipeline(display, &recorder)
    {
        QObject::connect(&stream, &RtspStream::received, &pipeline, &FramePipeline::processPicture);
        QObject::connect(&pipeline, &FramePipeline::frameReady, &pipeline, [this](const QImage &shown) {
            size = shown.size();
            numbers.append(readFrameNumber(shown));
            if (!hasTimeStamp(shown, since, QTime::currentTime()))
                ++unstamped;
        });
    }
};

bool increasing(const QList<int> &numbers, int allowedWraps)
{
    for (qsizetype i = 1; i < numbers.size(); ++i) {
        if (numbers[i] <= numbers[i - 1] && allowedWraps-- <= 0)
            return false;
    }
    return true;
}

bool bringLoopbackUp()
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(socket, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(socket, SIOCSIFFLAGS, &request) == 0;
    ::close(socket);
    return up;
}

// Runs one row of this program again in a network namespace of its own:
// there the test may listen on port 554, and the UDP sockets that
// libavformat and the RTSP servers bind to every address of the namespace
// see no network but its loopback.
CommandResult rerunInOwnNetwork()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(InNamespace), QStringLiteral("1"));
    QString test = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        test += u':' + QString::fromLatin1(QTest::currentDataTag());
    const QStringList options = ::geteuid() == 0 ? QStringList{"--net"} : QStringList{"--map-root-user", "--net"};
    return runCommand(QStringLiteral("unshare"),
                      options + QStringList{QCoreApplication::applicationFilePath(), "-platform", "offscreen", test},
                      120000, environment);
}

// The test goes on in a network namespace of its own, or has run there.
#define RUN_IN_OWN_NETWORK()                                                                        \
    do {                                                                                            \
        if (qEnvironmentVariableIsSet(InNamespace)) {                                               \
            QVERIFY(bringLoopbackUp());                                                             \
            break;                                                                                  \
        }                                                                                           \
        REQUIRE_PROGRAM("unshare");                                                                 \
        const CommandResult run = rerunInOwnNetwork();                                              \
        if (run.finished && run.exitCode != 0 && run.errorOutput.contains("unshare failed"))        \
            CANNOT_RUN(QStringLiteral("no network namespace: ") + QString::fromLocal8Bit(run.errorOutput.trimmed())); \
        QVERIFY2(run.succeeded() && run.output.contains(" passed, 0 failed, 0 skipped"),           \
                 qPrintable(run.describe()));                                                       \
        return;                                                                                     \
    } while (false)

// A server that speaks just enough RTSP for libavformat to play an H.264
// stream interleaved over TCP, then sends what it is given as the stream's
// RTP packets: pictures, each the NAL units of one access unit, in turn, 20
// a second, or random packets as fast as the connection takes them.
class HostileRtspServer : public QObject
{
public:
    static constexpr const char *H264Media = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                             "a=fmtp:96 packetization-mode=1\r\n";

    explicit HostileRtspServer(const QList<QList<QByteArray>> &pictures, const QByteArray &media = H264Media)
        : pictures(pictures)
        , media(media)
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            QObject::connect(client, &QTcpSocket::readyRead, this, [this] { answer(); });
        });
        QObject::connect(&timer, &QTimer::timeout, this, [this] { send(); });
    }

    quint16 port() const { return server.serverPort(); }
    qint64 sent() const { return bytesSent; }
    // DESCRIBE gets this status line, such as "401 Unauthorized", in place of the stream.
    void refuseWith(const QByteArray &status) { refusal = status; }

private:
    void answer()
    {
        request += client->readAll();
        qsizetype end;
        while ((end = request.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = request.left(end);
            request.remove(0, end + 4);
            QByteArray sequence;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("cseq:"))
                    sequence = line.mid(5).trimmed();
            }
            QByteArray reply = "RTSP/1.0 200 OK\r\nCSeq: " + sequence + "\r\nSession: 12345678\r\n";
            if (head.startsWith("DESCRIBE") && !refusal.isEmpty()) {
                reply = "RTSP/1.0 " + refusal + "\r\nCSeq: " + sequence + "\r\n\r\n";
            } else if (head.startsWith("DESCRIBE")) {
                const QByteArray sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=hostile\r\nc=IN IP4 127.0.0.1\r\n"
                                       "t=0 0\r\n" + media + "a=control:track1\r\n";
                reply += "Content-Type: application/sdp\r\nContent-Base: rtsp://127.0.0.1/stream/\r\n"
                         "Content-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
            } else if (head.startsWith("SETUP")) {
                reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
            } else {
                reply += "\r\n";
            }
            client->write(reply);
            if (head.startsWith("PLAY"))
                timer.start(pictures.isEmpty() ? 2 : 50);
        }
    }

    void send()
    {
        if (!client || client->state() != QAbstractSocket::ConnectedState) {
            timer.stop();
            return;
        }
        if (client->bytesToWrite() > 4 * MiB)
            return;
        if (pictures.isEmpty()) {
            for (int i = 0; i < 64; ++i) {
                QByteArray payload(1 + int(QRandomGenerator::global()->bounded(1400)), Qt::Uninitialized);
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(payload.data()),
                                                      payload.size() / 4);
                packet(payload, QRandomGenerator::global()->bounded(2) == 1);
            }
            timestamp += 4500;
            return;
        }
        const QList<QByteArray> &units = pictures[next++ % pictures.size()];
        for (qsizetype i = 0; i < units.size(); ++i)
            packet(units[i], i == units.size() - 1);
        timestamp += 4500;
    }

    void packet(const QByteArray &payload, bool marker)
    {
        QByteArray rtp(12, '\0');
        rtp[0] = char(0x80);
        rtp[1] = char((marker ? 0x80 : 0) | 96);
        qToBigEndian<quint16>(sequence++, rtp.data() + 2);
        qToBigEndian<quint32>(timestamp, rtp.data() + 4);
        qToBigEndian<quint32>(0x1234, rtp.data() + 8);
        rtp += payload;
        QByteArray frame(4, '\0');
        frame[0] = '$';
        qToBigEndian<quint16>(quint16(rtp.size()), frame.data() + 2);
        bytesSent += client->write(frame + rtp);
    }

    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray request;
    QList<QList<QByteArray>> pictures;
    QByteArray refusal;
    qsizetype next = 0;
    QByteArray media;
    QTimer timer;
    quint16 sequence = 0;
    quint32 timestamp = 0;
    qint64 bytesSent = 0;
};

// The NAL units of an H.264 stream in Annex B form.
QList<QByteArray> nalUnits(const QByteArray &stream)
{
    QList<QByteArray> units;
    qsizetype start = stream.indexOf(QByteArray("\0\0\1", 3));
    while (start >= 0) {
        start += 3;
        qsizetype next = stream.indexOf(QByteArray("\0\0\1", 3), start);
        qsizetype end = next < 0 ? stream.size() : next;
        while (end > start && stream[end - 1] == '\0')
            --end;
        units.append(stream.mid(start, end - start));
        start = next;
    }
    return units;
}

} // namespace

class tst_Rtsp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void picturesInOrder_data();
    void picturesInOrder();
    void passwords_data();
    void passwords();
    void endsWithReason_data();
    void endsWithReason();
    void reasonNeverHoldsPassword();
    void location_data();
    void location();
    void noPortMeansPort554();
    void readEndsAtOnce_data();
    void readEndsAtOnce();
    void cameraRestarts();
    void recordsEveryFrame();
    void slowConsumer_data();
    void slowConsumer();
    void hostileStreamStaysBounded_data();
    void hostileStreamStaysBounded();

private:
    QTemporaryDir clipFolder;
};

void tst_Rtsp::initTestCase()
{
    display = static_cast<unsigned char *>(std::malloc(DisplayBufferSize));
    QVERIFY(display);
    QVERIFY(clipFolder.isValid());
}

void tst_Rtsp::init()
{
    const bool needsCamera = qstrcmp(QTest::currentTestFunction(), "location") != 0;
    if (needsCamera && !RtspTestCamera::isAvailable())
        CANNOT_RUN("rtspcam was not built: GStreamer's RTSP server is missing (scripts/install-deps.sh installs it)");
}

// Every reader has closed its session before the next test.
void tst_Rtsp::cleanup()
{
    VideoRecorder::instance().stop();
    QTRY_COMPARE_WITH_TIMEOUT(RtspStream::runningReaders(), 0, 15000);
}

void tst_Rtsp::cleanupTestCase()
{
    std::free(display);
    display = nullptr;
}

void tst_Rtsp::picturesInOrder_data()
{
    QTest::addColumn<QStringList>("camera"); // rtspcam's options, or "vlc"
    QTest::addColumn<int>("connections");     // the camera's RTSP connections; 0: not counted
    QTest::addColumn<QSize>("shownSize");     // as a JPEG frame of the camera's size is shown
    // Rows over UDP run in a network namespace of their own.

    const QSize full(FrameWidth, FrameHeight);
    QTest::newRow("H.264 over TCP") << QStringList{"--codec", "h264"} << 1 << full;
    QTest::newRow("H.265 over TCP") << QStringList{"--codec", "h265"} << 1 << full;
    QTest::newRow("motion JPEG over TCP") << QStringList{"--codec", "mjpeg"} << 1 << full;
    QTest::newRow("H.264, 1280x720, scaled to fit")
        << QStringList{"--codec", "h264", "--size", "1280x720"} << 1 << QSize(320, 180);
    QTest::newRow("TCP refused with 461: once more over UDP")
        << QStringList{"--codec", "h264", "--transports", "udp"} << 2 << full;
    QTest::newRow("VLC: 461 for TCP, then UDP") << QStringList{"vlc"} << 0 << full;
}

// Each codec's pictures come decoded, stamped and in the camera's order, at
// the size the label takes.
void tst_Rtsp::picturesInOrder()
{
    QFETCH(QStringList, camera);
    QFETCH(int, connections);
    QFETCH(QSize, shownSize);
    if (camera.contains(QStringLiteral("udp")) || camera == QStringList{"vlc"})
        RUN_IN_OWN_NETWORK();

    std::unique_ptr<CameraProcess> server;
    QString url;
    if (camera == QStringList{"vlc"}) {
        REQUIRE_PROGRAM("cvlc");
        REQUIRE_PROGRAM("ffmpeg");
        // An H.264 clip of camsim's numbered frames, readable by VLC's unprivileged user.
        QVERIFY(QFile::setPermissions(clipFolder.path(), QFile::permissions(clipFolder.path())
                                          | QFile::ReadOther | QFile::ExeOther));
        SimulatedCamera frames;
        QVERIFY2(frames.start({"--mode", "bare", "--fps", "0", "--frames", "201"}), qPrintable(frames.error()));
        const QString clip = clipFolder.filePath(QStringLiteral("clip.mp4"));
        const CommandResult made = runCommand(
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "mjpeg", "-framerate", "20", "-i",
             QStringLiteral("tcp://127.0.0.1:%1").arg(frames.port()), "-frames:v", "200", "-c:v", "libx264",
             "-preset", "ultrafast", "-tune", "zerolatency", "-g", "20", "-pix_fmt", "yuv420p", "-y", clip},
            60000);
        QVERIFY2(made.succeeded(), qPrintable(made.describe()));
        QVERIFY(QFile::setPermissions(clip, QFile::permissions(clip) | QFile::ReadOther));
        auto vlc = std::make_unique<VlcCamera>();
        QVERIFY2(vlc->startRtsp(clip), qPrintable(vlc->error()));
        url = QStringLiteral("rtsp://127.0.0.1:%1/stream").arg(vlc->port());
        server = std::move(vlc);
    } else {
        auto rtspcam = std::make_unique<RtspTestCamera>();
        QVERIFY2(rtspcam->start(camera), qPrintable(rtspcam->error()));
        url = rtspcam->url();
        server = std::move(rtspcam);
    }

    Viewer viewer;
    viewer.stream.start(QUrl(url));
    QTRY_VERIFY_WITH_TIMEOUT(viewer.numbers.size() >= 15, StreamTimeoutMs);
    viewer.stream.stop();

    QVERIFY2(!viewer.numbers.contains(-1), qPrintable(listed(viewer.numbers)));
    // VLC plays its clip in a loop.
    QVERIFY2(increasing(viewer.numbers, camera == QStringList{"vlc"} ? 1 : 0), qPrintable(listed(viewer.numbers)));
    QCOMPARE(viewer.unstamped, 0);
    QCOMPARE(viewer.size, shownSize);
    QCOMPARE(viewer.endings.count(), 0);
    if (connections > 0)
        QCOMPARE(static_cast<RtspTestCamera *>(server.get())->connections(), connections);
}

void tst_Rtsp::passwords_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("cameraPassword");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("admitted");

    const QString secret = QStringLiteral("s3cret");
    const QString awkward = QStringLiteral("p@ss:w/rd%41");
    for (const QString &auth : {QStringLiteral("digest"), QStringLiteral("basic")}) {
        const QByteArray name = auth == u"digest" ? "Digest" : "Basic";
        QTest::addRow("%s, right password", name.constData()) << auth << secret << "admin" << secret << true;
        QTest::addRow("%s, wrong password", name.constData()) << auth << secret << "admin" << "wrong" << false;
        QTest::addRow("%s, no password", name.constData()) << auth << secret << QString() << QString() << false;
        QTest::addRow("%s, password with @, : and /", name.constData())
            << auth << awkward << "admin" << awkward << true;
    }
}

// A right password admits the stream; a wrong or missing one ends it after
// one connection, the challenge and the answer, with the status in one line
// that never holds the password.
void tst_Rtsp::passwords()
{
    QFETCH(QString, auth);
    QFETCH(QString, cameraPassword);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, admitted);

    RtspTestCamera camera;
    QVERIFY2(camera.start({"--codec", "h264", "--auth", auth, "--user", "admin", "--password", cameraPassword}),
             qPrintable(camera.error()));
    const WarningLog log;
    Viewer viewer;
    viewer.stream.start(QUrl(camera.url()), user, password);
    if (admitted) {
        QTRY_VERIFY_WITH_TIMEOUT(viewer.numbers.size() >= 3, StreamTimeoutMs);
        QCOMPARE(viewer.endings.count(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(viewer.endings.count(), 1, StreamTimeoutMs);
        QVERIFY(viewer.numbers.isEmpty());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains(QStringLiteral("401")), qPrintable(log.lines().first()));
        // No second try comes after the end.
        QTest::qWait(1000);
        QCOMPARE(viewer.endings.count(), 1);
    }
    QVERIFY2(camera.connections() <= 2, qPrintable(QString::number(camera.connections())));
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(cameraPassword), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(QUrl::toPercentEncoding(cameraPassword))), qPrintable(line));
    }
}

void tst_Rtsp::endsWithReason_data()
{
    QTest::addColumn<QString>("server"); // "rtspcam", "camsim", "closed", or the SDP media of a server of the test's own
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a path the camera does not know: 404") << "rtspcam" << "/nothing" << "404";
    QTest::newRow("nothing listens") << "closed" << "/stream" << "refused";
    QTest::newRow("an HTTP camera, which answers no RTSP") << "camsim" << "/stream" << "ended";
    QTest::newRow("audio only") << "m=audio 0 RTP/AVP 0\r\n" << "/stream" << "no video stream";
    QTest::newRow("a codec that is not decoded: VP8")
        << "m=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n" << "/stream" << "cannot decode vp8 video";
}

// A stream that cannot start ends once, with its reason in one line.
void tst_Rtsp::endsWithReason()
{
    QFETCH(QString, server);
    QFETCH(QString, path);
    QFETCH(QString, reason);

    RtspTestCamera rtspcam;
    SimulatedCamera camsim;
    std::unique_ptr<HostileRtspServer> own;
    quint16 port = 0;
    if (server == u"rtspcam") {
        QVERIFY2(rtspcam.start({"--codec", "h264"}), qPrintable(rtspcam.error()));
        port = rtspcam.port();
    } else if (server == u"camsim") {
        QVERIFY2(camsim.start({}), qPrintable(camsim.error()));
        port = camsim.port();
    } else if (server == u"closed") {
        port = closedPort();
    } else {
        own = std::make_unique<HostileRtspServer>(QList<QList<QByteArray>>(), server.toLatin1());
        port = own->port();
    }
    const WarningLog log;
    Viewer viewer;
    viewer.stream.start(QUrl(QStringLiteral("rtsp://127.0.0.1:%1%2").arg(port).arg(path)));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.endings.count(), 1, StreamTimeoutMs);
    QVERIFY(viewer.numbers.isEmpty());
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(log.lines().first()));
    QVERIFY2(log.lines().first().contains(reason, Qt::CaseInsensitive), qPrintable(log.lines().first()));
}

// A camera that quotes the password back in its answer does not get it printed.
void tst_Rtsp::reasonNeverHoldsPassword()
{
    const QString password = QStringLiteral("s3cret-Pw");
    HostileRtspServer server({});
    server.refuseWith("401 " + password.toLatin1());
    const WarningLog log;
    RtspStream stream;
    QSignalSpy endings(&stream, &RtspStream::ended);
    stream.start(QUrl(QStringLiteral("rtsp://127.0.0.1:%1/stream").arg(server.port())), QStringLiteral("admin"),
                 password);
    QTRY_COMPARE_WITH_TIMEOUT(endings.count(), 1, StreamTimeoutMs);
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().contains(QStringLiteral("401")), qPrintable(log.lines().first()));
    QVERIFY2(!log.lines().first().contains(password), qPrintable(log.lines().first()));
}

void tst_Rtsp::location_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("location");

    QTest::newRow("no port: 554") << "rtsp://camera/Streaming/Channels/102" << "" << ""
                                  << QByteArray("rtsp://camera:554/Streaming/Channels/102");
    QTest::newRow("its own port and query") << "rtsp://10.1.2.3:8554/cam/realmonitor?channel=1&subtype=1" << ""
                                            << "" << QByteArray("rtsp://10.1.2.3:8554/cam/realmonitor?channel=1&subtype=1");
    QTest::newRow("user and password") << "rtsp://camera/stream1" << "admin" << "pw"
                                       << QByteArray("rtsp://admin:pw@camera:554/stream1");
    QTest::newRow("@, : and / escaped") << "rtsp://camera:8554/s" << "a@b" << "p@ss:w/rd"
                                        << QByteArray("rtsp://a%40b:p%40ss%3Aw%2Frd@camera:8554/s");
    QTest::newRow("a user without password") << "rtsp://camera/s" << "admin" << ""
                                             << QByteArray("rtsp://admin:@camera:554/s");
}

// What libavformat is given: the port, and credentials it decodes again.
void tst_Rtsp::location()
{
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, location);

    QCOMPARE(rtspLocation(QUrl(url), user, password), location);
}

// A URL without a port reaches a camera on 554.
void tst_Rtsp::noPortMeansPort554()
{
    RUN_IN_OWN_NETWORK();
    RtspTestCamera camera;
    QVERIFY2(camera.start({"--codec", "h264", "--port", "554"}), qPrintable(camera.error()));
    Viewer viewer;
    viewer.stream.start(QUrl(QStringLiteral("rtsp://127.0.0.1/stream")));
    QTRY_VERIFY_WITH_TIMEOUT(viewer.numbers.size() >= 3, StreamTimeoutMs);
}

void tst_Rtsp::readEndsAtOnce_data()
{
    QTest::addColumn<QString>("how"); // "stop", "destroy" or "silence"

    QTest::newRow("stop()") << "stop";
    QTest::newRow("destruction") << "destroy";
    QTest::newRow("the silence limit") << "silence";
}

// A camera that stops sending but keeps the session leaves the reader blocked
// in its read: stop(), destruction and the silence limit each end it at once,
// long before the socket's own 10 s limit would.
void tst_Rtsp::readEndsAtOnce()
{
    QFETCH(QString, how);

    RtspTestCamera camera;
    QVERIFY2(camera.start({"--codec", "h264", "--silent-after", "10", "--log-frames"}), qPrintable(camera.error()));
    const WarningLog log;
    auto viewer = std::make_unique<Viewer>();
    if (how == u"silence")
        viewer->stream.setSilenceLimit(1500ms);
    viewer->stream.start(QUrl(camera.url()));
    QTRY_VERIFY_WITH_TIMEOUT(!viewer->numbers.isEmpty(), StreamTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(camera.framesSent().size(), 10, StreamTimeoutMs);
    // The parser ends a frame when the next one begins: the tenth waits.
    QTRY_COMPARE(viewer->numbers.last(), 9);
    QCOMPARE(RtspStream::runningReaders(), 1);

    if (how == u"stop")
        viewer->stream.stop();
    else if (how == u"destroy")
        viewer.reset();
    if (how == u"silence") {
        QTRY_COMPARE_WITH_TIMEOUT(viewer->endings.count(), 1, StreamTimeoutMs);
        QTRY_COMPARE(RtspStream::runningReaders(), 0);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains(QStringLiteral("no picture for 1.5 s")), qPrintable(log.lines().first()));
    } else {
        // Well within the default silence limit of 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(RtspStream::runningReaders(), 0, 3000);
        // Stopped streams report nothing.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(u'\n')));
        if (viewer)
            QCOMPARE(viewer->endings.count(), 0);
    }
    QCOMPARE(camera.connections(), 1);
}

// A camera that restarts ends the stream; a new start shows it again.
void tst_Rtsp::cameraRestarts()
{
    RtspTestCamera camera;
    QVERIFY2(camera.start({"--codec", "h264", "--restart-every", "2"}), qPrintable(camera.error()));
    const WarningLog log;
    Viewer viewer;
    viewer.stream.start(QUrl(camera.url()));
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.numbers.isEmpty(), StreamTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.endings.count(), 1, StreamTimeoutMs);
    QCOMPARE(log.lines().size(), 1);

    viewer.numbers.clear();
    viewer.stream.start(QUrl(camera.url()));
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.numbers.isEmpty(), StreamTimeoutMs);
    QVERIFY(increasing(viewer.numbers, 0));
    QCOMPARE(camera.connections(), 2);
}

// While recording, every decoded frame of an H.264 camera becomes a frame of
// the video, stamped and in the camera's order.
void tst_Rtsp::recordsEveryFrame()
{
    REQUIRE_PROGRAM("ffmpeg");
    RtspTestCamera camera;
    QVERIFY2(camera.start({"--codec", "h264"}), qPrintable(camera.error()));
    const QString file = clipFolder.filePath(QStringLiteral("recording.avi"));
    VideoRecorder &recorder = VideoRecorder::instance();
    QVERIFY(recorder.start(file));
    Viewer viewer;
    viewer.stream.setKeepEveryFrame(true);
    viewer.stream.start(QUrl(camera.url()));
    QTRY_VERIFY_WITH_TIMEOUT(viewer.numbers.size() >= 30, StreamTimeoutMs);
    viewer.stream.stop();
    recorder.stop();

    QString error;
    const QList<QImage> frames = decodeFrames(file, &error);
    QVERIFY2(!frames.isEmpty(), qPrintable(error));
    QList<int> recorded;
    for (const QImage &frame : frames) {
        recorded.append(readFrameNumber(frame));
        QVERIFY2(countStampPixels(frame) >= StampPixelsMinimum, qPrintable(QString::number(recorded.last())));
    }
    QCOMPARE(recorded, viewer.numbers);
    for (qsizetype i = 1; i < recorded.size(); ++i)
        QVERIFY2(recorded[i] == recorded[i - 1] + 1, qPrintable(listed(recorded)));
}

void tst_Rtsp::slowConsumer_data()
{
    QTest::addColumn<bool>("keepEveryFrame");

    QTest::newRow("the newest picture only") << false;
    QTest::newRow("every frame, while recording") << true;
}

// While the consumer is busy the reader reads on: then only the newest
// picture waits, or, while every frame is kept, all of them in order.
void tst_Rtsp::slowConsumer()
{
    QFETCH(bool, keepEveryFrame);

    RtspTestCamera camera;
    QVERIFY2(camera.start({"--codec", "h264", "--log-frames"}), qPrintable(camera.error()));
    Viewer viewer;
    viewer.stream.setKeepEveryFrame(keepEveryFrame);
    viewer.stream.start(QUrl(camera.url()));
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.numbers.isEmpty(), StreamTimeoutMs);

    const qsizetype before = viewer.numbers.size();
    const int sentBefore = int(camera.framesSent().size());
    // The window busy for a second: about 20 frames come meanwhile.
    QThread::msleep(1000);
    QTRY_VERIFY(camera.framesSent().size() >= sentBefore + 15);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.numbers.size() >= before + 2, StreamTimeoutMs);
    viewer.stream.stop();

    const QList<int> numbers = viewer.numbers;
    QVERIFY2(!numbers.contains(-1), qPrintable(listed(numbers)));
    QVERIFY2(increasing(numbers, 0), qPrintable(listed(numbers)));
    const int jump = numbers[before] - numbers[before - 1];
    if (keepEveryFrame) {
        for (qsizetype i = 1; i < numbers.size(); ++i)
            QVERIFY2(numbers[i] == numbers[i - 1] + 1, qPrintable(listed(numbers)));
    } else {
        QVERIFY2(jump >= 10, qPrintable(listed(numbers)));
    }
}

void tst_Rtsp::hostileStreamStaysBounded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<QSize>>("sizes"); // of the H.264 pictures sent in turn

    QTest::newRow("random RTP packets") << "random" << QList<QSize>();
    QTest::newRow("H.264 pictures of 8192x4352") << "huge" << QList<QSize>{QSize(8192, 4352)};
    QTest::newRow("a new size with every picture") << "changing" << QList<QSize>{QSize(160, 120), QSize(640, 480)};
}

// Whatever a camera sends, memory stays bounded and no picture larger than
// the limit is decoded. Random packets may decode into small pictures; the
// huge ones never do, and the stream ends when no picture has come; a size
// that changes with every picture is followed.
void tst_Rtsp::hostileStreamStaysBounded()
{
    QFETCH(QString, kind);
    QFETCH(QList<QSize>, sizes);

    QList<QList<QByteArray>> pictures;
    for (const QSize &size : sizes) {
        REQUIRE_PROGRAM("ffmpeg");
        const QString path = clipFolder.filePath(QStringLiteral("%1x%2.h264").arg(size.width()).arg(size.height()));
        const CommandResult made = runCommand(
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             QStringLiteral("testsrc=s=%1x%2").arg(size.width()).arg(size.height()), "-frames:v", "1", "-c:v",
             "libx264", "-preset", "ultrafast", "-x264-params", "slice-max-size=1200", "-y", path},
            60000);
        QVERIFY2(made.succeeded(), qPrintable(made.describe()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        pictures.append(nalUnits(file.readAll()));
        QVERIFY(pictures.last().size() > 2);
    }
    HostileRtspServer server(pictures);
    const WarningLog log;
    const MemoryGrowth memory;
    RtspStream stream;
    QSignalSpy endings(&stream, &RtspStream::ended);
    qint64 largest = 0; // pixels
    QSet<QSize> seen;
    int received = 0;
    connect(&stream, &RtspStream::received, this, [&](const QImage &picture) {
        largest = qMax(largest, qint64(picture.width()) * picture.height());
        seen.insert(picture.size());
        ++received;
    });
    stream.setSilenceLimit(2000ms);
    stream.start(QUrl(QStringLiteral("rtsp://127.0.0.1:%1/stream").arg(server.port())));
    if (kind == u"huge") {
        QTRY_COMPARE_WITH_TIMEOUT(endings.count(), 1, StreamTimeoutMs);
        QCOMPARE(largest, 0);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().contains(QStringLiteral("no picture for 2 s")), qPrintable(log.lines().first()));
    } else if (kind == u"changing") {
        // The 640x480 pictures are scaled to fit 320x240.
        QTRY_COMPARE_WITH_TIMEOUT(seen, (QSet<QSize>{QSize(160, 120), QSize(320, 240)}), StreamTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(received >= 40, StreamTimeoutMs);
        QCOMPARE(endings.count(), 0);
        stream.stop();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(server.sent() >= 32 * MiB || endings.count() > 0, StreamTimeoutMs);
        stream.stop();
    }
    QTRY_COMPARE_WITH_TIMEOUT(RtspStream::runningReaders(), 0, StreamTimeoutMs);
    QVERIFY(server.sent() > 0);
    // Within the display buffer, as a JPEG frame's decoded size is.
    QVERIFY2(largest * 4 <= DisplayBufferSize, qPrintable(QString::number(largest)));
    const qint64 peakGrowth = memory.peakBytes();
    qInfo("%lld KiB sent, peak growth %lld KiB", server.sent() / 1024, peakGrowth / 1024);
#ifndef UNDER_ADDRESS_SANITIZER
    // Decoded, one 8192x4352 picture alone would take 51 MiB, and the
    // decoder holds several.
    QVERIFY2(peakGrowth < 48 * MiB, qPrintable(QString::number(peakGrowth)));
#endif
}

QTEST_MAIN(tst_Rtsp)
#include "tst_rtsp.moc"
