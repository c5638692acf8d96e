// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QTranslator>

#include <optional>

#include <sys/socket.h>

#include "frames/framepipeline.h"
#include "memorygrowth.h"
#include "rtsptestcamera.h"
#include "stream/cameraaddress.h"
#include "stream/streamconnection.h"
#include "stream/portnumber.h"
#include "stream/reconnectionschedule.h"
#include "testsupport.h"
#include "window/widget.h"

namespace {

const QByteArray BareRequest = QByteArrayLiteral("GET /?action=stream\n\n");
const QColor StreamColour(20, 200, 40);
const QColor RefusalColour(220, 20, 20);
const QColor LastColour(30, 60, 220);

QByteArray solidJpeg(const QColor &colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    return encodeJpeg(image, 90);
}

const QByteArray MultipartHeader = QByteArrayLiteral("HTTP/1.0 200 OK\r\n"
                                                     "Content-Type: multipart/x-mixed-replace;boundary=frame\r\n");

QByteArray multipartBody(int frames)
{
    const QByteArray jpeg = solidJpeg(StreamColour);
    QByteArray body;
    for (int i = 0; i < frames; ++i)
        body += "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n";
    return body;
}

QByteArray multipartStream(int frames)
{
    return MultipartHeader + "\r\n" + multipartBody(frames);
}

// The bytes cut into `count` pieces of about the same size.
QList<QByteArray> inPieces(const QByteArray &bytes, int count)
{
    QList<QByteArray> pieces;
    const qsizetype size = (bytes.size() + count - 1) / count;
    for (qsizetype at = 0; at < bytes.size(); at += size)
        pieces.append(bytes.mid(at, size));
    return pieces;
}

// An error page that carries a whole JPEG, which must never be shown.
QByteArray refusal(const QByteArray &statusLine)
{
    return statusLine + "\r\nContent-Type: image/jpeg\r\n\r\n" + solidJpeg(RefusalColour);
}

// How the test camera answers one request: bytes, each written in an event
// loop turn of its own, and then the connection kept, closed or reset.
struct Answer
{
    enum Ending { KeepOpen, Close, Reset, StopListening };
    QList<QByteArray> pieces;
    Ending ending = KeepOpen;
};

const Answer Stream{{multipartStream(3)}, Answer::KeepOpen};
const Answer RawJpegs{{solidJpeg(StreamColour).repeated(3)}, Answer::KeepOpen};
const Answer Silent{{}, Answer::KeepOpen};
const Answer HangUp{{}, Answer::Close};
const Answer ResetIt{{}, Answer::Reset};
const Answer GoAway{{}, Answer::StopListening};
const Answer StreamThenClose{{multipartStream(3)}, Answer::Close};
const Answer StreamThenGoAway{{multipartStream(3)}, Answer::StopListening};
// Pictures for about 2 s, about one every 20 ms.
const Answer LongStream{inPieces(multipartStream(100), 100), Answer::KeepOpen};

// The HTTP client's request for the stream, by its request line and Host
// header: the client adds headers of its own.
QByteArray httpRequestShape(quint16 port)
{
    return "GET /?action=stream HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port);
}

// A request as the test compares it: the bare request whole, an HTTP request
// by its request line and Host header.
QByteArray requestShape(const QByteArray &request)
{
    if (!request.contains(" HTTP/1."))
        return request;
    const QList<QByteArray> lines = request.split('\n');
    QByteArray shape = lines.first().trimmed();
    for (const QByteArray &line : lines) {
        if (line.toLower().startsWith("host:"))
            shape += "\r\n" + line.trimmed();
    }
    return shape;
}

Answer closedAfter(const QByteArray &statusLine)
{
    return Answer{{refusal(statusLine)}, Answer::Close};
}

// A camera on 127.0.0.1 that answers the bare request and a request with an
// HTTP version each in its own way, and keeps every byte each client sent.
// Bare requests may get answers in turn, the last one from then on.
class TestCamera : public QObject
{
public:
    TestCamera(const Answer &toBare, const Answer &toHttp)
        : TestCamera(QList<Answer>{toBare}, toHttp)
    {
    }
    TestCamera(const QList<Answer> &toBareInTurn, const Answer &toHttp)
        : toBare(toBareInTurn), toHttp(toHttp)
    {
        server.listen(QHostAddress::LocalHost);
        port = server.serverPort();
        connect(&server, &QTcpServer::newConnection, this, &TestCamera::accept);
    }

    // The bytes received on each connection, in the order they came.
    QList<QByteArray> received;
    QList<QTcpSocket *> clients;
    quint16 port = 0;
    QTcpServer server;

    QByteArray httpRequest() const { return httpRequestShape(port); }

    // What each connection asked for, in the shape the test compares.
    QList<QByteArray> requests() const
    {
        QList<QByteArray> shapes;
        for (const QByteArray &request : received)
            shapes.append(requestShape(request));
        return shapes;
    }

    // Whether `count` connections came and the last one has sent its request.
    bool hasRequests(int count) const
    {
        return received.size() == count && isComplete(received.last());
    }

    bool isGone(int connection) const
    {
        return clients.at(connection)->state() == QAbstractSocket::UnconnectedState;
    }

private:
    static bool isComplete(const QByteArray &request)
    {
        return request.contains("\n\n") || request.contains("\r\n\r\n");
    }

    void accept()
    {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            const qsizetype index = received.size();
            received.append(QByteArray());
            clients.append(client);
            connect(client, &QTcpSocket::readyRead, this, [this, client, index] {
                const bool wasComplete = isComplete(received[index]);
                received[index] += client->readAll();
                if (!wasComplete && isComplete(received[index]))
                    answer(client, received[index].contains(" HTTP/1.") ? toHttp : nextBareAnswer());
            });
        }
    }

    void answer(QTcpSocket *client, const Answer &how, int piece = 0)
    {
        if (piece < how.pieces.size()) {
            client->write(how.pieces.at(piece));
            client->flush();
            QTimer::singleShot(20, client, [this, client, how, piece] { answer(client, how, piece + 1); });
            return;
        }
        switch (how.ending) {
        case Answer::KeepOpen:
            break;
        case Answer::Close:
            client->disconnectFromHost();
            break;
        case Answer::Reset: {
            const linger immediately{1, 0};
            ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately,
                         sizeof immediately);
            client->abort();
            break;
        }
        case Answer::StopListening:
            server.close();
            client->disconnectFromHost();
            break;
        }
    }

    Answer nextBareAnswer()
    {
        return toBare.at(qMin(bareAnswered++, toBare.size() - 1));
    }

    const QList<Answer> toBare;
    const Answer toHttp;
    qsizetype bareAnswered = 0;
};

QByteArray unescaped(const QByteArray &text)
{
    QByteArray bytes;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            bytes += text[at];
            continue;
        }
        const char code = text[++at];
        if (code == 'n')
            bytes += '\n';
        else if (code == 'r')
            bytes += '\r';
        else if (code == 'x') {
            bytes += char(text.mid(at + 1, 2).toInt(nullptr, 16));
            at += 2;
        } else
            bytes += code;
    }
    return bytes;
}

// What each client sent, from the log of camsim --verbose, in the order the
// clients came; true once all of them are gone, so that nothing they sent is
// still on its way.
bool clientsGone(const QByteArray &log, QList<QByteArray> *sent)
{
    static const QRegularExpression event("^camsim: (\\S+) (connected|sent \"(.*)\"|gone)");
    QStringList clients;
    QStringList gone;
    sent->clear();
    for (const QByteArray &line : log.split('\n')) {
        const QRegularExpressionMatch match = event.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            continue;
        if (match.captured(2) == "connected") {
            clients.append(match.captured(1));
            sent->append(QByteArray());
        } else if (match.captured(2) == "gone") {
            gone.append(match.captured(1));
        } else if (clients.contains(match.captured(1))) {
            (*sent)[clients.lastIndexOf(match.captured(1))] += unescaped(match.captured(3).toLatin1());
        }
    }
    return !clients.isEmpty() && gone.size() == clients.size();
}

// Events of camsim --verbose: one line for each request, and one for each
// request with credentials.
const QByteArray RequestEvent = QByteArrayLiteral(" request \"");
const QByteArray AuthorizationEvent = QByteArrayLiteral(" header \"Authorization: ");

// Keeps every status text the window looks up, in order.
class StatusLog : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        static const QStringList statusTexts{"connecting...", "stoped", "socket error!",
                                             "invalid port!"};
        if (qstrcmp(context, "Widget") == 0 && statusTexts.contains(QLatin1String(sourceText))) {
            texts.append(QLatin1String(sourceText));
            times.append(clock.elapsed());
        }
        return QString();
    }
    // The milliseconds since the log was made at which each "connecting..." came.
    QList<qint64> connectingTimes() const
    {
        QList<qint64> connecting;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (texts.at(i) == QLatin1String("connecting..."))
                connecting.append(times.at(i));
        }
        return connecting;
    }
    mutable QStringList texts;
    mutable QList<qint64> times;
    QElapsedTimer clock = startedClock();

private:
    static QElapsedTimer startedClock()
    {
        QElapsedTimer started;
        started.start();
        return started;
    }
};

// Every message the program writes, kept for the test.
class MessageLog
{
public:
    MessageLog()
    {
        kept.clear();
        previous = qInstallMessageHandler(keep);
    }
    ~MessageLog() { qInstallMessageHandler(previous); }
    static QStringList messages() { return kept; }

private:
    static void keep(QtMsgType, const QMessageLogContext &, const QString &message) { kept.append(message); }
    static inline QStringList kept;
    QtMessageHandler previous;
};

// The window aimed at 127.0.0.1, driven through its buttons, with its status
// texts logged.
class Viewer : public WindowDriver
{
public:
    explicit Viewer(quint16 port)
    {
        setHost(QStringLiteral("127.0.0.1"));
        setPort(port);
        qApp->installTranslator(&log);
    }
    ~Viewer() { qApp->removeTranslator(&log); }

    QStringList statusTexts() const { return log.texts; }
    bool showsPicture() const { return !picture().isNull(); }
    // The colour in the middle of the picture shown.
    QColor pictureColour() const
    {
        const QImage image = picture().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    StatusLog log;
};

bool isNear(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 16 && qAbs(a.green() - b.green()) < 16
        && qAbs(a.blue() - b.blue()) < 16;
}

} // namespace

Q_DECLARE_METATYPE(Answer)

class tst_Connection : public QObject
{
    Q_OBJECT

private slots:
    void sendsStreamRequestOnly_data();
    void sendsStreamRequestOnly();
    void answers_data();
    void answers();
    void camsimModes_data();
    void camsimModes();
    void urlReplyBodies_data();
    void urlReplyBodies();
    void urlStreams_data();
    void urlStreams();
    void credentialsStayWithTypedHost_data();
    void credentialsStayWithTypedHost();
    void urlStreamCountsAsHeard();
    void videoCameras_data();
    void videoCameras();
    void urlFloodWhileBusyStaysBounded();
    void stopDuringRetry();
    void connectAgainChangesNothing_data();
    void connectAgainChangesNothing();
    void connectAfterErrorStartsAgain_data();
    void connectAfterErrorStartsAgain();
    void newAddressEndsOldConnection_data();
    void newAddressEndsOldConnection();
    void unusableAddressEndsTries_data();
    void unusableAddressEndsTries();
    void sendsRequestAgainAfterStop();
    void stopWithoutConnection();
    void stopAbortsConnection();

    void backAfterDrop();
    void backAfterSilence();
    void waitsFollowSchedule();
    void stopEndsTries();
    void stopForgetsPicture();
    void stopEndsSilenceWatch();
    void waitStartsOverAfterPictureBack();
    void silentTryGivesUp();
    void noTriesWithoutPicture();
    void reconnectionSchedule();

    void cameraAddress_data();
    void cameraAddress();
    void portNumber_data();
    void portNumber();
    void invalidPortStartsNoConnection_data();
    void invalidPortStartsNoConnection();
};

void tst_Connection::sendsStreamRequestOnly_data()
{
    // "{port}" stands for the camera's port.
    QTest::addColumn<QString>("portText");
    QTest::newRow("plain") << "{port}";
    QTest::newRow("spaces around") << "  {port} ";
    QTest::newRow("tab after") << "{port}\t";
    QTest::newRow("leading zero") << "0{port}";
}

// A camera that takes the bare request sees its 21 bytes and nothing else.
void tst_Connection::sendsStreamRequestOnly()
{
    QFETCH(QString, portText);
    TestCamera camera(Stream, Stream);
    Viewer viewer(camera.port);
    viewer.setPort(QString(portText).replace("{port}", QString::number(camera.port)));

    viewer.click("connect");
    QCOMPARE(viewer.status(), "connecting...");
    // A picture means the request went out long since.
    QTRY_VERIFY(viewer.showsPicture());
    QCOMPARE(camera.received, QList<QByteArray>{BareRequest});
    QCOMPARE(camera.clients.first()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(viewer.statusTexts(), QStringList{"connecting..."});
}

void tst_Connection::answers_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<Answer>("toBare");
    QTest::addColumn<Answer>("toHttp");
    QTest::addColumn<QStringList>("requests"); // "bare" or "http", one per connection
    QTest::addColumn<bool>("picture");         // false: ends with "socket error!"

    const QStringList bare{"bare"};
    const QStringList retried{"bare", "http"};
    const Answer badRequest = closedAfter("HTTP/1.1 400 Bad Request");

    QTest::newRow("bare request served, multipart") << true << Stream << Silent << bare << true;
    QTest::newRow("bare request served, raw JPEGs") << true << RawJpegs << Silent << bare << true;
    QTest::newRow("400 to the bare request") << true << badRequest << Stream << retried << true;
    QTest::newRow("505 to the bare request")
        << true << closedAfter("HTTP/1.0 505 HTTP Version Not Supported") << Stream << retried << true;
    QTest::newRow("501 to the bare request, connection kept")
        << true << Answer{{"HTTP/1.0 501 Not Implemented\r\n\r\n"}, Answer::KeepOpen} << Stream
        << retried << true;
    QTest::newRow("405 to the bare request")
        << true << closedAfter("HTTP/1.1 405 Method Not Allowed") << Stream << retried << true;
    QTest::newRow("408 to the bare request")
        << true << closedAfter("HTTP/1.1 408 Request Timeout") << Stream << retried << true;
    QTest::newRow("426 to the bare request")
        << true << closedAfter("HTTP/1.1 426 Upgrade Required") << Stream << retried << true;
    QTest::newRow("status line in pieces")
        << true << Answer{{"HT", "TP/1.", "0 4", "00 Bad Request\r\n\r\n"}, Answer::Close} << Stream
        << retried << true;
    QTest::newRow("200 status line in pieces")
        << true << Answer{{"HTTP/1.0 2", multipartStream(2).mid(10)}, Answer::KeepOpen} << Silent << bare
        << true;
    QTest::newRow("closed without a byte") << true << HangUp << Stream << retried << true;
    QTest::newRow("reset without a byte") << true << ResetIt << Stream << retried << true;

    QTest::newRow("nothing listens") << false << Silent << Silent << QStringList() << false;
    QTest::newRow("401 to the bare request")
        << true << closedAfter("HTTP/1.0 401 Unauthorized") << Stream << bare << false;
    QTest::newRow("404 to the bare request")
        << true << closedAfter("HTTP/1.0 404 Not Found") << Stream << bare << false;
    QTest::newRow("503 to the bare request, connection kept")
        << true << Answer{{refusal("HTTP/1.0 503 Service Unavailable")}, Answer::KeepOpen} << Stream
        << bare << false;
    QTest::newRow("302 to the bare request")
        << true << closedAfter("HTTP/1.0 302 Found\r\nLocation: /elsewhere") << Stream << bare << false;
    QTest::newRow("400 to both requests") << true << badRequest << badRequest << retried << false;
    QTest::newRow("400, then 401") << true << badRequest << closedAfter("HTTP/1.0 401 Unauthorized")
                                   << retried << false;
    // The HTTP client sends a request once more when a connection ends before any reply.
    const QStringList resent{"bare", "http", "http"};
    QTest::newRow("closed without a byte, twice") << true << HangUp << HangUp << resent << false;
    QTest::newRow("closed, then reset") << true << HangUp << ResetIt << resent << false;
    QTest::newRow("closed, then nothing listens") << true << GoAway << Stream << bare << false;
    QTest::newRow("closed after the reply header")
        << true << Answer{{"HTTP/1.0 200 OK\r\n\r\n"}, Answer::Close} << Stream << bare << false;
    QTest::newRow("closed in the status line")
        << true << Answer{{"HTTP/1.0 4"}, Answer::Close} << Stream << bare << false;
}

// The bytes on the wire, the status texts and the picture for each kind of
// camera; nothing of a refusal (each carries a red JPEG) is ever shown.
void tst_Connection::answers()
{
    QFETCH(bool, listening);
    QFETCH(Answer, toBare);
    QFETCH(Answer, toHttp);
    QFETCH(QStringList, requests);
    QFETCH(bool, picture);

    TestCamera camera(toBare, toHttp);
    Viewer viewer(listening ? camera.port : closedPort());
    viewer.click("connect");
    if (picture) {
        QTRY_VERIFY(viewer.showsPicture());
        QVERIFY(isNear(viewer.pictureColour(), StreamColour));
        QCOMPARE(viewer.statusTexts(), QStringList{"connecting..."});
    } else {
        QTRY_COMPARE(viewer.status(), "socket error!");
        QVERIFY(!viewer.showsPicture());
        QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!"}));
        for (int connection = 0; connection < camera.clients.size(); ++connection)
            QTRY_VERIFY(camera.isGone(connection));
    }
    QList<QByteArray> expected;
    for (const QString &request : requests)
        expected.append(request == "bare" ? BareRequest : camera.httpRequest());
    QCOMPARE(camera.requests(), expected);
}

void tst_Connection::camsimModes_data()
{
    QTest::addColumn<QString>("modes");
    QTest::addColumn<QStringList>("requests"); // "bare" or "http", one per connection
    QTest::addColumn<bool>("picture");         // false: ends with "socket error!"

    const QStringList bare{"bare"};
    const QStringList retried{"bare", "http"};
    QTest::newRow("http") << "http" << bare << true;
    QTest::newRow("bare") << "bare" << bare << true;
    QTest::newRow("reject") << "http,reject" << retried << true;
    QTest::newRow("hangup") << "http,hangup" << retried << true;
    QTest::newRow("reset") << "http,reset" << retried << true;
    QTest::newRow("505, then chunked") << "http,chunked,reject505" << retried << true;
    QTest::newRow("401") << "401" << bare << false;
    QTest::newRow("404") << "404" << bare << false;
    QTest::newRow("503") << "503" << bare << false;
}

// The bytes camsim saw in each of its modes, and what the window made of them.
void tst_Connection::camsimModes()
{
    QFETCH(QString, modes);
    QFETCH(QStringList, requests);
    QFETCH(bool, picture);

    SimulatedCamera camera;
    QVERIFY2(camera.start({"--verbose", "--mode", modes}), qPrintable(camera.error()));
    Viewer viewer(camera.port());
    viewer.click("connect");
    if (picture) {
        QTRY_VERIFY(viewer.showsPicture());
        QCOMPARE(viewer.statusTexts(), QStringList{"connecting..."});
        viewer.click("stop");
    } else {
        QTRY_COMPARE(viewer.status(), "socket error!");
        QVERIFY(!viewer.showsPicture());
        QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!"}));
    }
    QList<QByteArray> sent;
    QTRY_VERIFY(clientsGone(camera.output(), &sent));
    QList<QByteArray> expected;
    for (const QString &request : requests)
        expected.append(request == "bare" ? BareRequest : httpRequestShape(camera.port()));
    for (QByteArray &request : sent)
        request = requestShape(request);
    QCOMPARE(sent, expected);
}

void tst_Connection::urlReplyBodies_data()
{
    QTest::addColumn<Answer>("reply");

    // The last image has a colour of its own: it shows once every byte has come.
    const QByteArray body = multipartBody(2) + "--frame\r\nContent-Type: image/jpeg\r\n\r\n"
                            + solidJpeg(LastColour) + "\r\n";
    const QByteArray plain = MultipartHeader + "\r\n" + body;
    // zlib's stream, as "deflate" means in HTTP; qCompress puts the length in front.
    const QByteArray deflated = MultipartHeader + "Content-Encoding: deflate\r\n\r\n" + qCompress(body).mid(4);
    QTest::newRow("in one piece") << Answer{{plain}, Answer::KeepOpen};
    QTest::newRow("in pieces") << Answer{inPieces(plain, 5), Answer::KeepOpen};
    QTest::newRow("deflate, in one piece") << Answer{{deflated}, Answer::KeepOpen};
    QTest::newRow("deflate, in pieces") << Answer{inPieces(deflated, 5), Answer::KeepOpen};
}

// Every byte of the reply body reaches the picture, however the HTTP client
// hands it over: as it came, or decompressed, when it tells only part of the
// size ahead.
void tst_Connection::urlReplyBodies()
{
    QFETCH(Answer, reply);

    TestCamera camera(Silent, reply);
    Viewer viewer(camera.port);
    viewer.setHost(QStringLiteral("http://127.0.0.1:%1/?action=stream").arg(camera.port));
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture() && isNear(viewer.pictureColour(), LastColour));
    QCOMPARE(viewer.statusTexts(), QStringList{"connecting..."});
    QCOMPARE(camera.requests(), QList<QByteArray>{camera.httpRequest()});
}

void tst_Connection::urlStreams_data()
{
    QTest::addColumn<QStringList>("options");  // camsim's
    QTest::addColumn<QString>("url");          // "{port}" stands for camsim's port
    QTest::addColumn<bool>("picture");         // false: ends with "socket error!"
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("authorizations");   // requests with an Authorization header

    const QString password = QStringLiteral("p@ss:word");
    const QStringList basic{"--path", "/video", "--user", "admin", "--password", password, "--auth", "basic"};
    const QStringList digest{"--path", "/video", "--user", "admin", "--password", password, "--auth", "digest"};
    const QString right = QStringLiteral("http://admin:p%40ss%3Aword@127.0.0.1:{port}/video");
    const QString wrong = QStringLiteral("http://admin:p%40ss%3Awort@127.0.0.1:{port}/video");
    const QString none = QStringLiteral("http://127.0.0.1:{port}/video");

    QTest::newRow("path") << QStringList{"--path", "/stream"} << "http://127.0.0.1:{port}/stream" << true << 1 << 0;
    QTest::newRow("path and query")
        << QStringList{"--path", "/cgi-bin/mjpg/video.cgi?channel=1&subtype=1"}
        << "http://127.0.0.1:{port}/cgi-bin/mjpg/video.cgi?channel=1&subtype=1" << true << 1 << 0;
    QTest::newRow("Basic") << basic << right << true << 2 << 1;
    QTest::newRow("Digest") << digest << right << true << 2 << 1;
    QTest::newRow("Basic, wrong password") << basic << wrong << false << 2 << 1;
    QTest::newRow("Digest, wrong password") << digest << wrong << false << 2 << 1;
    QTest::newRow("Basic, no password") << basic << none << false << 1 << 0;
    QTest::newRow("Digest, no password") << digest << none << false << 1 << 0;
    QTest::newRow("password, none asked") << QStringList{"--path", "/video"} << right << true << 1 << 0;
    QTest::newRow("chunked") << QStringList{"--mode", "http,chunked", "--path", "/stream"}
                             << "http://127.0.0.1:{port}/stream" << true << 1 << 0;
    QTest::newRow("chunked, Digest") << QStringList{"--mode", "http,chunked"} + digest << right << true << 2 << 1;
    QTest::newRow("redirect") << QStringList{"--mode", "http,redirect"} << "http://127.0.0.1:{port}/?action=stream"
                              << true << 2 << 0;
    QTest::newRow("redirect loop") << QStringList{"--mode", "http,redirect-loop"}
                                   << "http://127.0.0.1:{port}/?action=stream" << false << -1 << 0;
    QTest::newRow("another path") << QStringList{"--path", "/stream"} << "http://127.0.0.1:{port}/video" << false
                                  << 1 << 0;
    QTest::newRow("503") << QStringList{"--mode", "503"} << "http://127.0.0.1:{port}/" << false << 1 << 0;
}

// A stream URL, fetched by the HTTP client: the requests camsim saw, the
// picture or "socket error!" after one answered challenge at most, clean
// frames from a chunked reply, and never the password in the output.
void tst_Connection::urlStreams()
{
    QFETCH(QStringList, options);
    QFETCH(QString, url);
    QFETCH(bool, picture);
    QFETCH(int, requests);
    QFETCH(int, authorizations);

    SimulatedCamera camera;
    QVERIFY2(camera.start(QStringList{"--verbose", "--fps", "50"} + options), qPrintable(camera.error()));
    const MessageLog messages;
    Viewer viewer(camera.port());
    viewer.setHost(QString(url).replace("{port}", QString::number(camera.port())));
    viewer.setPort(QStringLiteral("not read"));
    auto *pipeline = viewer.window.findChild<FramePipeline *>();
    QSignalSpy shown(pipeline, &FramePipeline::frameReady);
    viewer.click("connect");
    if (picture) {
        QTRY_VERIFY2(shown.size() >= 10, qPrintable(MessageLog::messages().join(u'\n')));
        for (const QList<QVariant> &frame : std::as_const(shown))
            QVERIFY(!frame.first().value<QImage>().isNull());
        QCOMPARE(viewer.statusTexts(), QStringList{"connecting..."});
        viewer.click("stop");
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(viewer.status(), "socket error!", 10000);
        QVERIFY(!viewer.showsPicture());
        QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!"}));
        QVERIFY2(MessageLog::messages().size() == 1 && MessageLog::messages().first().startsWith("Stream from"),
                 qPrintable(MessageLog::messages().join('\n')));
    }
    // Nothing more comes: the client does not try again.
    QTest::qWait(300);
    if (requests >= 0)
        QCOMPARE(countCamsimEvents(camera.output(), RequestEvent), requests);
    QCOMPARE(countCamsimEvents(camera.output(), AuthorizationEvent), authorizations);
    for (const QString &message : MessageLog::messages()) {
        // A chunk header inside a JPEG would make the decoder complain.
        QVERIFY2(!message.contains(QLatin1String("JPEG")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("p@ss")) && !message.contains(QLatin1String("p%40ss")),
                 qPrintable(message));
    }
}

void tst_Connection::credentialsStayWithTypedHost_data()
{
    QTest::addColumn<QString>("elsewhereAddress");
    QTest::addColumn<bool>("samePort");
    QTest::newRow("another port") << "127.0.0.1" << false;
    QTest::newRow("another address, same port") << "127.0.0.2" << true;
}

// A redirect to another server takes the user there, but not the password:
// its challenge goes unanswered.
void tst_Connection::credentialsStayWithTypedHost()
{
    QFETCH(QString, elsewhereAddress);
    QFETCH(bool, samePort);

    SimulatedCamera elsewhere;
    QVERIFY2(elsewhere.start({"--verbose", "--path", "/video", "--user", "admin", "--password", "p@ss:word"}, 0,
                             elsewhereAddress),
             qPrintable(elsewhere.error()));
    SimulatedCamera typed;
    QVERIFY2(typed.start({"--verbose", "--user", "admin", "--password", "p@ss:word", "--redirect-to",
                          QStringLiteral("http://%1:%2/video").arg(elsewhereAddress).arg(elsewhere.port())},
                         samePort ? elsewhere.port() : 0),
             qPrintable(typed.error()));
    const MessageLog messages;
    Viewer viewer(typed.port());
    viewer.setHost(QStringLiteral("http://admin:p%40ss%3Aword@127.0.0.1:%1/?action=stream").arg(typed.port()));
    viewer.click("connect");

    QTRY_COMPARE_WITH_TIMEOUT(viewer.status(), "socket error!", 10000);
    QTRY_COMPARE(countCamsimEvents(elsewhere.output(), RequestEvent), 1);
    QCOMPARE(countCamsimEvents(elsewhere.output(), AuthorizationEvent), 0);
    QCOMPARE(countCamsimEvents(typed.output(), AuthorizationEvent), 0);
    QVERIFY(!viewer.showsPicture());
}

void tst_Connection::videoCameras_data()
{
    QTest::addColumn<QStringList>("rtspOptions");  // rtspcam's
    QTest::addColumn<QStringList>("onvifOptions"); // camsim's in mode onvif; none: the RTSP URL is typed
    QTest::addColumn<QString>("typed");            // "{rtsp}": the RTSP camera's URL, "{port}": camsim's port
    QTest::addColumn<bool>("picture");             // false: ends with "socket error!"
    QTest::addColumn<QString>("message");          // the start of the one line on the output

    const QStringList digest{"--auth", "digest", "--user", "admin", "--password", "p@ss:w"};
    const QStringList none;
    QTest::newRow("rtsp") << QStringList() << none << "{rtsp}" << true << QString();
    QTest::newRow("rtsp, Digest, password with @ and :")
        << digest << none << "rtsp://admin:p@ss:w@127.0.0.1:{rtspport}/stream" << true << QString();
    QTest::newRow("rtsp, Digest, wrong password")
        << digest << none << "rtsp://admin:p@ss:x@127.0.0.1:{rtspport}/stream" << false << "RTSP";
    QTest::newRow("rtsp, Basic, no password")
        << QStringList{"--auth", "basic", "--user", "admin", "--password", "pw"} << none << "{rtsp}" << false
        << "RTSP";
    QTest::newRow("rtsp, unknown path") << QStringList() << none
                                        << "rtsp://127.0.0.1:{rtspport}/nothing" << false << "RTSP";
    QTest::newRow("onvif") << QStringList() << QStringList() << "onvif://127.0.0.1:{port}" << true << "ONVIF";
    QTest::newRow("onvif, password")
        << QStringList() << QStringList{"--user", "admin", "--password", "p@ss"}
        << "onvif://admin:p%40ss@127.0.0.1:{port}" << true << "ONVIF";
    QTest::newRow("onvif, wrong password")
        << QStringList() << QStringList{"--user", "admin", "--password", "p@ss"}
        << "onvif://admin:wrong@127.0.0.1:{port}" << false << "ONVIF";
    QTest::newRow("onvif, no password")
        << QStringList() << QStringList{"--user", "admin", "--password", "p@ss"} << "onvif://127.0.0.1:{port}"
        << false << "ONVIF";
    QTest::newRow("onvif, camera gone") << QStringList() << QStringList() << "onvif://127.0.0.1:{closed}"
                                        << false << "ONVIF";
}

// Cameras that send video, typed as an rtsp:// URL or found by onvif://:
// the picture, or one "socket error!" with one line that says why, never
// the password, and no try after it.
void tst_Connection::videoCameras()
{
    QFETCH(QStringList, rtspOptions);
    QFETCH(QStringList, onvifOptions);
    QFETCH(QString, typed);
    QFETCH(bool, picture);
    QFETCH(QString, message);
    if (!RtspTestCamera::isAvailable())
        CANNOT_RUN(QStringLiteral("rtspcam was not built: GStreamer's RTSP server is missing"));

    RtspTestCamera rtsp;
    QVERIFY2(rtsp.start(rtspOptions), qPrintable(rtsp.error()));
    SimulatedCamera onvif;
    if (typed.startsWith("onvif"))
        QVERIFY2(onvif.start(QStringList{"--mode", "onvif", "--onvif-stream-uri", rtsp.url()} + onvifOptions),
                 qPrintable(onvif.error()));
    const QString rtspPort = QUrl(rtsp.url()).port() > 0 ? QString::number(QUrl(rtsp.url()).port()) : QString();
    typed.replace("{rtsp}", rtsp.url())
        .replace("{rtspport}", rtspPort)
        .replace("{port}", QString::number(onvif.port()))
        .replace("{closed}", QString::number(closedPort()));

    const MessageLog messages;
    Viewer viewer(closedPort());
    viewer.setHost(typed);
    auto *pipeline = viewer.window.findChild<FramePipeline *>();
    QSignalSpy shown(pipeline, &FramePipeline::frameReady);
    viewer.click("connect");
    if (picture) {
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 10, 15000);
        for (const QList<QVariant> &frame : std::as_const(shown))
            QVERIFY(!frame.first().value<QImage>().isNull());
        QCOMPARE(viewer.statusTexts(), QStringList{"connecting..."});
        viewer.click("stop");
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(viewer.status(), "socket error!", 15000);
        const int connections = rtsp.connections();
        QTest::qWait(2500);
        QCOMPARE(rtsp.connections(), connections);
        QVERIFY2(connections <= 2, qPrintable(QString::number(connections)));
        QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!"}));
        QVERIFY(!viewer.showsPicture());
        QVERIFY2(MessageLog::messages().size() == 1, qPrintable(MessageLog::messages().join(u'\n')));
    }
    if (!message.isEmpty())
        QVERIFY2(!MessageLog::messages().isEmpty() && MessageLog::messages().first().contains(message),
                 qPrintable(MessageLog::messages().join(u'\n')));
    for (const QString &line : MessageLog::messages())
        QVERIFY2(!line.contains(QLatin1String("p@ss")) && !line.contains(QLatin1String("p%40ss")), qPrintable(line));
}

// The bytes of a URL's stream keep it from counting as silent.
void tst_Connection::urlStreamCountsAsHeard()
{
    SimulatedCamera camera;
    QVERIFY2(camera.start({"--verbose", "--path", "/stream"}), qPrintable(camera.error()));
    const MessageLog messages;
    Viewer viewer(camera.port());
    viewer.setHost(QStringLiteral("http://127.0.0.1:%1/stream").arg(camera.port()));
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());

    QTest::qWait(std::chrono::milliseconds(StreamConnection::SilenceLimit).count() + 2000);
    QCOMPARE(viewer.statusTexts(), QStringList{"connecting..."});
    QCOMPARE(countCamsimEvents(camera.output(), RequestEvent), 1);
    QVERIFY2(MessageLog::messages().isEmpty(), qPrintable(MessageLog::messages().join(u'\n')));
    viewer.click("stop");
}

// While the GUI thread is busy, the HTTP client's thread reads no further
// than its buffer's bound.
void tst_Connection::urlFloodWhileBusyStaysBounded()
{
    SimulatedCamera camera;
    QVERIFY2(camera.start({"--verbose", "--mode", "http,noise", "--rate", "200"}), qPrintable(camera.error()));
    Viewer viewer(camera.port());
    viewer.setHost(QStringLiteral("http://127.0.0.1:%1/?action=stream").arg(camera.port()));
    viewer.click("connect");
    QTRY_COMPARE(countCamsimEvents(camera.output(), RequestEvent), 1);
    QTest::qWait(200);

    const MemoryGrowth memory;
    QThread::msleep(2000);
    QTest::qWait(200);
    const qint64 peakGrowth = memory.peakBytes();
    qInfo("peak growth %lld KiB while 400 MB came", peakGrowth / 1024);
#ifndef UNDER_ADDRESS_SANITIZER
    QVERIFY2(peakGrowth < 48 * 1024 * 1024, qPrintable(QString::number(peakGrowth)));
#endif
    viewer.click("stop");
}

// 断开 while the second request waits for its answer ends that retry; the
// next connection starts over with the bare request, with one retry of its own.
void tst_Connection::stopDuringRetry()
{
    TestCamera camera(HangUp, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(2));

    viewer.click("stop");
    QTRY_VERIFY(camera.isGone(1));
    viewer.click("connect");
    // Had the retry gone on, the third connection would carry the HTTP request.
    QTRY_VERIFY(camera.hasRequests(4));
    QCOMPARE(camera.requests(),
             (QList<QByteArray>{BareRequest, camera.httpRequest(), BareRequest, camera.httpRequest()}));
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "stoped", "connecting..."}));
    QCOMPARE(viewer.status(), "connecting...");
    QVERIFY(!viewer.showsPicture());
}

void tst_Connection::connectAgainChangesNothing_data()
{
    QTest::addColumn<Answer>("toBare");
    QTest::addColumn<Answer>("toHttp");
    QTest::addColumn<int>("connections"); // before the second 连接
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("typedAgain"); // "{port}" stands for the camera's port

    QTest::newRow("silent camera") << Silent << Silent << 1 << false << "127.0.0.1";
    QTest::newRow("picture showing") << LongStream << Silent << 1 << true << "127.0.0.1";
    QTest::newRow("picture showing, spaces around") << LongStream << Silent << 1 << true << " 127.0.0.1  ";
    QTest::newRow("picture showing, as host:port") << LongStream << Silent << 1 << true << "127.0.0.1:{port}";
    QTest::newRow("during the HTTP retry") << HangUp << Silent << 2 << false << "127.0.0.1";
}

// 连接 on the address of a connection that is being made or brings pictures
// (a double-click is enough) changes nothing: no new connection, no status,
// and the pictures go on.
void tst_Connection::connectAgainChangesNothing()
{
    QFETCH(Answer, toBare);
    QFETCH(Answer, toHttp);
    QFETCH(int, connections);
    QFETCH(bool, picture);
    QFETCH(QString, typedAgain);

    TestCamera camera(toBare, toHttp);
    Viewer viewer(camera.port);
    auto *pipeline = viewer.window.findChild<FramePipeline *>();
    QSignalSpy shown(pipeline, &FramePipeline::frameReady);
    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(connections));
    if (picture)
        QTRY_VERIFY(!shown.isEmpty());

    viewer.setHost(typedAgain.replace("{port}", QString::number(camera.port)));
    viewer.click("connect");
    viewer.click("connect");
    const qsizetype shownBefore = shown.size();
    if (picture)
        QTRY_VERIFY(shown.size() >= shownBefore + 10);
    else
        QTest::qWait(300);
    QCOMPARE(camera.received.size(), connections);
    QVERIFY(!camera.isGone(connections - 1));
    QCOMPARE(viewer.statusTexts(), QStringList{"connecting..."});
    QCOMPARE(viewer.status(), "connecting...");
    viewer.click("stop");
}

void tst_Connection::connectAfterErrorStartsAgain_data()
{
    QTest::addColumn<QList<Answer>>("toBare");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("after a refusal") << QList<Answer>{closedAfter("HTTP/1.0 404 Not Found"), Stream}
                                     << QStringList{"connecting...", "socket error!", "connecting..."};
    QTest::newRow("while a reconnection waits")
        << QList<Answer>{StreamThenClose, Stream}
        << QStringList{"connecting...", "socket error!", "connecting..."};
}

// 连接 after an error starts again at once, also while the next try waits.
void tst_Connection::connectAfterErrorStartsAgain()
{
    QFETCH(QList<Answer>, toBare);
    QFETCH(QStringList, texts);

    TestCamera camera(toBare, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_COMPARE(viewer.status(), "socket error!");
    const qint64 errorAt = viewer.log.clock.elapsed();
    viewer.imageLabel()->clear();

    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(2));
    QVERIFY2(viewer.log.clock.elapsed() - errorAt < 900, "the new connection waited for the scheduled try");
    QTRY_VERIFY(viewer.showsPicture());
    QCOMPARE(viewer.statusTexts(), texts);
    viewer.click("stop");
}

void tst_Connection::newAddressEndsOldConnection_data()
{
    QTest::addColumn<Answer>("first");
    QTest::addColumn<QString>("phase"); // what the first camera's connection is doing
    QTest::addColumn<bool>("hostPort"); // the second typed as host:port into the address field

    QTest::newRow("first connecting") << Silent << "connecting" << false;
    QTest::newRow("first streaming") << Stream << "streaming" << false;
    QTest::newRow("first streaming, host:port typed") << Stream << "streaming" << true;
    QTest::newRow("first waiting to reconnect") << StreamThenClose << "waiting" << false;
}

// Another camera's address ends the first camera's connection and its tries,
// and connects to the other camera.
void tst_Connection::newAddressEndsOldConnection()
{
    QFETCH(Answer, first);
    QFETCH(QString, phase);
    QFETCH(bool, hostPort);

    TestCamera firstCamera(first, Silent);
    TestCamera secondCamera(LongStream, Silent);
    Viewer viewer(firstCamera.port);
    viewer.click("connect");
    QTRY_VERIFY(firstCamera.hasRequests(1));
    if (phase != "connecting")
        QTRY_VERIFY(viewer.showsPicture());
    if (phase == "waiting")
        QTRY_COMPARE(viewer.status(), "socket error!");
    viewer.imageLabel()->clear();

    if (hostPort) {
        viewer.setHost(QStringLiteral("127.0.0.1:%1").arg(secondCamera.port));
        viewer.setPort(QStringLiteral("not read"));
    } else {
        viewer.setPort(secondCamera.port);
    }
    viewer.click("connect");
    QTRY_VERIFY(secondCamera.hasRequests(1));
    QTRY_VERIFY(viewer.showsPicture());
    QTRY_VERIFY(firstCamera.isGone(0));
    // Past the first scheduled try: nothing more reaches the first camera.
    QTest::qWait(1500);
    QCOMPARE(firstCamera.received.size(), 1);
    QCOMPARE(secondCamera.received, QList<QByteArray>{BareRequest});
    const QStringList texts = phase == "waiting"
                                  ? QStringList{"connecting...", "socket error!", "connecting..."}
                                  : QStringList{"connecting...", "connecting..."};
    QCOMPARE(viewer.statusTexts(), texts);
    viewer.click("stop");
}

void tst_Connection::unusableAddressEndsTries_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("invalid port") << "127.0.0.1" << "0" << "invalid port!" << QString();
    QTest::newRow("other scheme") << "ftp://127.0.0.1/" << "8080" << "socket error!"
                                  << "Not a camera address: ftp:// is not a camera stream";
    QTest::newRow("# in a password") << "http://admin:p#ss@127.0.0.1/" << "8080" << "socket error!"
                                     << "Not a camera address: The URL's host and port cannot be read";
}

// An address that cannot be used ends the tries of the connection before,
// with its error, which stays.
void tst_Connection::unusableAddressEndsTries()
{
    QFETCH(QString, address);
    QFETCH(QString, portText);
    QFETCH(QString, status);
    QFETCH(QString, message);

    TestCamera camera(StreamThenClose, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());
    QTRY_COMPARE(viewer.status(), "socket error!");

    const MessageLog messages;
    viewer.setHost(address);
    viewer.setPort(portText);
    viewer.click("connect");
    QCOMPARE(viewer.status(), status);
    QTest::qWait(2500);
    QCOMPARE(camera.received.size(), 1);
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!", "connecting...", status}));
    if (message.isEmpty()) {
        QVERIFY(MessageLog::messages().isEmpty());
    } else {
        QCOMPARE(MessageLog::messages().size(), 1);
        QVERIFY2(MessageLog::messages().first().startsWith(message), qPrintable(MessageLog::messages().first()));
    }
}

void tst_Connection::sendsRequestAgainAfterStop()
{
    TestCamera camera(Stream, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());

    viewer.click("stop");
    QTRY_VERIFY(camera.isGone(0));
    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(2));
    QCOMPARE(camera.received, (QList<QByteArray>{BareRequest, BareRequest}));
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "stoped", "connecting..."}));
}

void tst_Connection::stopWithoutConnection()
{
    Viewer viewer(closedPort());
    viewer.click("stop");
    QCOMPARE(viewer.status(), "stoped");
    viewer.click("stop");
    QCOMPARE(viewer.statusTexts(), (QStringList{"stoped", "stoped"}));
}

// An abort is no error: once the camera has seen the connection go, the
// status still says "stoped".
void tst_Connection::stopAbortsConnection()
{
    TestCamera camera(Stream, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());

    viewer.click("stop");
    QCOMPARE(viewer.status(), "stoped");
    QTRY_VERIFY(camera.isGone(0));
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "stoped"}));
}

// A camera that drops the stream after pictures is connected to again by
// itself, the same way, and the picture comes back.
void tst_Connection::backAfterDrop()
{
    TestCamera camera(StreamThenClose, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(1));
    QTRY_VERIFY(viewer.showsPicture());
    viewer.imageLabel()->clear();

    QTRY_VERIFY_WITH_TIMEOUT(camera.hasRequests(2), 5000);
    QTRY_VERIFY(viewer.showsPicture());
    QCOMPARE(camera.received.mid(0, 2), (QList<QByteArray>{BareRequest, BareRequest}));
    QCOMPARE(viewer.statusTexts().mid(0, 3), (QStringList{"connecting...", "socket error!", "connecting..."}));
    viewer.click("stop");
}

// A stream that falls silent without closing counts as lost after 10 s.
void tst_Connection::backAfterSilence()
{
    TestCamera camera(Stream, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^No byte from 127\\.0\\.0\\.1 for 10 s"));

    const qint64 silentFrom = viewer.log.clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(camera.hasRequests(2), 20000);
    const qint64 reconnectedAt = viewer.log.clock.elapsed();
    QVERIFY2(reconnectedAt - silentFrom >= 10000, qPrintable(QString::number(reconnectedAt - silentFrom)));
    QVERIFY(camera.isGone(0));
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!", "connecting..."}));
    viewer.click("stop");
}

// After the loss, the tries come 1, 2 and 4 s apart while the camera stays
// away; each shows "connecting..." and then "socket error!".
void tst_Connection::waitsFollowSchedule()
{
    TestCamera camera(StreamThenGoAway, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());
    QTRY_COMPARE(viewer.status(), "socket error!");
    const qint64 lostAt = viewer.log.times.last();

    QTRY_VERIFY_WITH_TIMEOUT(viewer.log.connectingTimes().size() == 4, 12000);
    QTRY_COMPARE(viewer.status(), "socket error!");
    const QList<qint64> tries = viewer.log.connectingTimes().mid(1);
    const QList<qint64> scheduled{1000, 3000, 7000};
    for (int i = 0; i < 3; ++i) {
        // Each try starts after its wait (a coarse timer may fire up to 5% early),
        // plus the refusals' own few milliseconds.
        QVERIFY2(tries[i] - lostAt >= scheduled[i] * 94 / 100 && tries[i] - lostAt < scheduled[i] + 900,
                 qPrintable(QStringLiteral("try %1 came %2 ms after the loss").arg(i + 1).arg(tries[i] - lostAt)));
    }
    QCOMPARE(camera.received, QList<QByteArray>{BareRequest});
    viewer.click("stop");
}

// 断开 during a wait ends the tries.
void tst_Connection::stopEndsTries()
{
    TestCamera camera(StreamThenClose, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());
    QTRY_COMPARE(viewer.status(), "socket error!");
    viewer.click("stop");

    QTest::qWait(2500);
    QCOMPARE(camera.received.size(), 1);
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!", "stoped"}));
}

// 断开 forgets the pictures shown: the next 连接 to a camera that has gone
// away ends in one error, with no tries after it.
void tst_Connection::stopForgetsPicture()
{
    TestCamera camera(Stream, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());
    viewer.click("stop");
    camera.server.close();

    viewer.click("connect");
    QTRY_COMPARE(viewer.status(), "socket error!");
    QTest::qWait(2500);
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "stoped", "connecting...", "socket error!"}));
}

// After 断开 the stream's silence is no loss.
void tst_Connection::stopEndsSilenceWatch()
{
    TestCamera camera(Stream, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());
    const MessageLog messages;
    viewer.click("stop");

    QTest::qWait(std::chrono::milliseconds(StreamConnection::SilenceLimit).count() + 1000);
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "stoped"}));
    QVERIFY2(MessageLog::messages().isEmpty(), qPrintable(MessageLog::messages().join(u'\n')));
    QCOMPARE(camera.received.size(), 1);
}

// Once a picture has come back, the waits start over from 1 s.
void tst_Connection::waitStartsOverAfterPictureBack()
{
    TestCamera camera(StreamThenClose, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY_WITH_TIMEOUT(camera.hasRequests(2), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.log.texts.count("socket error!") == 2, 5000);
    const qint64 secondLossAt = viewer.log.times.last();

    QTRY_VERIFY_WITH_TIMEOUT(viewer.log.connectingTimes().size() == 3, 5000);
    const qint64 wait = viewer.log.connectingTimes().last() - secondLossAt;
    QVERIFY2(wait >= 940 && wait < 1900, qPrintable(QStringLiteral("the try came %1 ms after the loss").arg(wait)));
    viewer.click("stop");
}

// A try after a picture that the camera accepts and then leaves silent gives
// up after 10 s, and the tries go on.
void tst_Connection::silentTryGivesUp()
{
    TestCamera camera(QList<Answer>{StreamThenClose, Silent}, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());
    QTRY_VERIFY_WITH_TIMEOUT(camera.hasRequests(2), 5000);
    const qint64 triedAt = viewer.log.connectingTimes().last();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^No byte from 127\\.0\\.0\\.1 for 10 s"));

    QTRY_VERIFY_WITH_TIMEOUT(camera.hasRequests(3), 20000);
    const qint64 gaveUpAt = viewer.log.times.at(viewer.log.texts.lastIndexOf("socket error!"));
    QVERIFY2(gaveUpAt - triedAt >= 9500, qPrintable(QString::number(gaveUpAt - triedAt)));
    QVERIFY(camera.isGone(1));
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!", "connecting...", "socket error!",
                                                "connecting..."}));
    viewer.click("stop");
}

// A connection that never showed a picture is not tried again.
void tst_Connection::noTriesWithoutPicture()
{
    TestCamera camera(HangUp, HangUp);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_COMPARE(viewer.status(), "socket error!");
    const qsizetype connections = camera.received.size();

    QTest::qWait(2500);
    QCOMPARE(camera.received.size(), connections);
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "socket error!"}));
}

void tst_Connection::reconnectionSchedule()
{
    ReconnectionSchedule schedule;
    QList<qint64> waits;
    for (int i = 0; i < 9; ++i)
        waits.append(schedule.nextWait().count());
    QCOMPARE(waits, (QList<qint64>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
    schedule.reset();
    QCOMPARE(schedule.nextWait().count(), 1);
    QCOMPARE(schedule.nextWait().count(), 2);
}

void tst_Connection::cameraAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("kind");     // "plain", "url", "invalid port" or "unusable"
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url");      // the URL asked for: a URL's, or a plain host's stream
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const QString none;
    QTest::newRow("host name") << "camera.local" << "8080" << "plain" << "camera.local" << 8080
                               << "http://camera.local:8080/?action=stream" << none << none;
    QTest::newRow("IPv4") << "192.168.1.20" << "81" << "plain" << "192.168.1.20" << 81
                          << "http://192.168.1.20:81/?action=stream" << none << none;
    QTest::newRow("IPv6") << "::1" << "8080" << "plain" << "::1" << 8080
                          << "http://[::1]:8080/?action=stream" << none << none;
    QTest::newRow("IPv6 in brackets") << "[fe80::1]" << "8080" << "plain" << "fe80::1" << 8080
                                      << "http://[fe80::1]:8080/?action=stream" << none << none;
    QTest::newRow("plain host, bad port") << "camera.local" << "0" << "invalid port" << none << 0 << none
                                          << none << none;
    QTest::newRow("host with spaces around") << "  camera.local " << "8080" << "plain" << "camera.local" << 8080
                                             << "http://camera.local:8080/?action=stream" << none << none;
    QTest::newRow("host:port") << "192.168.1.5:8081" << "8080" << "plain" << "192.168.1.5" << 8081
                               << "http://192.168.1.5:8081/?action=stream" << none << none;
    QTest::newRow("host:port, port field not read") << "cam:81" << "bad" << "plain" << "cam" << 81
                                                    << "http://cam:81/?action=stream" << none << none;
    QTest::newRow("[IPv6]:port") << "[fe80::1]:81" << "8080" << "plain" << "fe80::1" << 81
                                 << "http://[fe80::1]:81/?action=stream" << none << none;
    QTest::newRow("host:port, bad port") << "cam:0" << "8080" << "invalid port" << none << 0 << none << none
                                         << none;
    QTest::newRow("host and colon only") << "cam:" << "8080" << "invalid port" << none << 0 << none << none
                                         << none;
    QTest::newRow("port without host") << ":8080" << "8080" << "unusable" << none << 0 << none << none << none;
    QTest::newRow("bracket left open") << "[fe80::1" << "8080" << "unusable" << none << 0 << none << none
                                       << none;
    QTest::newRow("text after the bracket") << "[::1]x" << "8080" << "unusable" << none << 0 << none << none
                                            << none;
    QTest::newRow("nothing typed") << " " << "8080" << "unusable" << none << 0 << none << none << none;
    QTest::newRow("URL without port") << "http://cam/video" << "1" << "url" << "cam" << 80
                                      << "http://cam:80/video" << none << none;
    QTest::newRow("https without port") << "https://cam/video" << "bad" << "url" << "cam" << 443
                                        << "https://cam:443/video" << none << none;
    QTest::newRow("URL with port, path and query")
        << "http://10.0.0.5:81/cgi-bin/mjpg/video.cgi?channel=1&subtype=1" << "8080" << "url" << "10.0.0.5"
        << 81 << "http://10.0.0.5:81/cgi-bin/mjpg/video.cgi?channel=1&subtype=1" << none << none;
    QTest::newRow("URL without path") << "http://cam:8080" << "" << "url" << "cam" << 8080
                                      << "http://cam:8080/" << none << none;
    QTest::newRow("user and password") << "http://admin:secret@cam:8080/stream" << "" << "url" << "cam" << 8080
                                       << "http://cam:8080/stream" << "admin" << "secret";
    QTest::newRow("user only") << "http://admin@cam/stream" << "" << "url" << "cam" << 80
                               << "http://cam:80/stream" << "admin" << "";
    QTest::newRow("percent-escapes") << "https://us%20er:p%40ss%3Aword@cam:8443/a" << "" << "url" << "cam"
                                     << 8443 << "https://cam:8443/a" << "us er" << "p@ss:word";
    QTest::newRow("IPv6 URL") << "http://[::1]:8081/stream" << "" << "url" << "::1" << 8081
                              << "http://[::1]:8081/stream" << none << none;
    QTest::newRow("IPv6 URL without port") << "http://[::1]/stream" << "" << "url" << "::1" << 80
                                           << "http://[::1]:80/stream" << none << none;
    QTest::newRow("@ in the password") << "http://admin:p@ss@cam:8080/s" << "" << "url" << "cam" << 8080
                                       << "http://cam:8080/s" << "admin" << "p@ss";
    QTest::newRow("@ and : in the password") << "http://admin:p@ss:w@cam/s" << "" << "url" << "cam" << 80
                                             << "http://cam:80/s" << "admin" << "p@ss:w";
    QTest::newRow("escaped # in the password") << "http://admin:p%23ss@cam/s" << "" << "url" << "cam" << 80
                                               << "http://cam:80/s" << "admin" << "p#ss";
    QTest::newRow("@ in the query") << "http://cam/v?mail=a@b" << "" << "url" << "cam" << 80
                                    << "http://cam:80/v?mail=a@b" << none << none;
    QTest::newRow("# in the password") << "http://admin:p#ss@cam/s" << "" << "unusable" << none << 0 << none
                                       << none << none;
    QTest::newRow("/ in the password") << "http://admin:p/ss@cam:8080/s" << "" << "unusable" << none << 0
                                       << none << none << none;
    QTest::newRow("? in the password") << "http://admin:pa?ss@cam/" << "" << "unusable" << none << 0 << none
                                       << none << none;
    QTest::newRow("upper-case scheme") << "HTTP://cam/s" << "" << "url" << "cam" << 80 << "http://cam:80/s"
                                       << none << none;
    QTest::newRow("spaces around") << "  http://cam/s  " << "" << "url" << "cam" << 80 << "http://cam:80/s"
                                   << none << none;
    QTest::newRow("query credentials") << "http://cam/videostream.cgi?user=a&pwd=b" << "" << "url" << "cam" << 80
                                       << "http://cam:80/videostream.cgi?user=a&pwd=b" << none << none;
    QTest::newRow("port 0") << "http://cam:0/" << "" << "invalid port" << none << 0 << none << none << none;
    QTest::newRow("port 65536") << "http://cam:65536/" << "" << "invalid port" << none << 0 << none << none
                                << none;
    QTest::newRow("port letters") << "http://cam:abc/" << "" << "invalid port" << none << 0 << none << none
                                  << none;
    QTest::newRow("port after a password") << "http://u:p@cam:99999/" << "" << "invalid port" << none << 0
                                           << none << none << none;
    QTest::newRow("other scheme") << "ftp://cam/stream" << "8080" << "unusable" << none << 0 << none << none
                                  << none;
    QTest::newRow("rtsp") << "rtsp://cam:8554/live" << "8080" << "url" << "cam" << 8554 << "rtsp://cam:8554/live"
                          << none << none;
    QTest::newRow("rtsp without port") << "rtsp://admin:p%40ss@cam/Streaming/Channels/102" << "8080" << "url"
                                       << "cam" << 554 << "rtsp://cam:554/Streaming/Channels/102" << "admin"
                                       << "p@ss";
    QTest::newRow("rtsp with a query") << "RTSP://cam/cam/realmonitor?channel=1&subtype=1" << "" << "url" << "cam"
                                       << 554 << "rtsp://cam:554/cam/realmonitor?channel=1&subtype=1" << none
                                       << none;
    QTest::newRow("onvif") << "onvif://admin:pw@192.168.1.64" << "8080" << "url" << "192.168.1.64" << 80
                           << "onvif://192.168.1.64:80/" << "admin" << "pw";
    QTest::newRow("onvif with port") << "onvif://[fe80::2]:8000" << "" << "url" << "fe80::2" << 8000
                                     << "onvif://[fe80::2]:8000/" << none << none;
    QTest::newRow("no host") << "http:///stream" << "8080" << "unusable" << none << 0 << none << none << none;
    QTest::newRow("space in host") << "http://ca m/" << "8080" << "unusable" << none << 0 << none << none
                                   << none;
}

void tst_Connection::cameraAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, portText);
    QFETCH(QString, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);

    const CameraAddress parsed = CameraAddress::parse(address, portText);
    const QMap<CameraAddress::Kind, QString> kinds{{CameraAddress::Kind::PlainHost, "plain"},
                                                   {CameraAddress::Kind::Url, "url"},
                                                   {CameraAddress::Kind::InvalidPort, "invalid port"},
                                                   {CameraAddress::Kind::Unusable, "unusable"}};
    QCOMPARE(kinds.value(parsed.kind), kind);
    // An unusable address says why, for the one line the user sees.
    QCOMPARE(parsed.problem.isEmpty(), parsed.kind != CameraAddress::Kind::Unusable);
    if (parsed.kind != CameraAddress::Kind::PlainHost && parsed.kind != CameraAddress::Kind::Url)
        return;
    QCOMPARE(parsed.host, host);
    QCOMPARE(int(parsed.port), port);
    const QUrl asked = parsed.kind == CameraAddress::Kind::Url ? parsed.url : parsed.streamUrl();
    QCOMPARE(asked.toString(QUrl::FullyEncoded), url);
    QVERIFY(asked.userInfo().isEmpty());
    QCOMPARE(parsed.user, user);
    QCOMPARE(parsed.password, password);
}

void tst_Connection::portNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // -1: no port

    QTest::newRow("8080") << "8080" << 8080;
    QTest::newRow("spaces around") << " 8080 " << 8080;
    QTest::newRow("tab and newline around") << "\t8080\n" << 8080;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("leading zero") << "08080" << 8080;
    QTest::newRow("many leading zeros") << "0000080" << 80;
    QTest::newRow("zero") << "0" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("only spaces") << "   " << -1;
    QTest::newRow("letters") << "abc" << -1;
    QTest::newRow("minus one") << "-1" << -1;
    QTest::newRow("65536") << "65536" << -1;
    QTest::newRow("low 16 bits are 8080") << "73616" << -1;
    QTest::newRow("beyond 32 bits") << "99999999999" << -1;
    QTest::newRow("plus sign") << "+80" << -1;
    QTest::newRow("two numbers") << "80 80" << -1;
    QTest::newRow("trailing letter") << "80a" << -1;
    QTest::newRow("hexadecimal") << "0x50" << -1;
    QTest::newRow("fraction") << "80.0" << -1;
    QTest::newRow("full-width digits") << QStringLiteral("８０８０") << -1;
}

void tst_Connection::portNumber()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    const std::optional<quint16> expected = port < 0 ? std::nullopt : std::optional<quint16>(port);
    QCOMPARE(parsePortNumber(text), expected);
}

void tst_Connection::invalidPortStartsNoConnection_data()
{
    // "{port}" stands for the listening camera's port, "{wrapped}" for that
    // port plus 65536, which a 16-bit narrowing would turn into the port.
    QTest::addColumn<QString>("pattern");
    QTest::newRow("zero") << "0";
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("minus one") << "-1";
    QTest::newRow("65536") << "65536";
    QTest::newRow("beyond 32 bits") << "99999999999";
    QTest::newRow("plus sign") << "+{port}";
    QTest::newRow("minus port") << "-{port}";
    QTest::newRow("twice the port") << "{port} {port}";
    QTest::newRow("trailing letter") << "{port}a";
    QTest::newRow("wraps to the port") << "{wrapped}";
}

// The invalid port starts nothing: the next valid 连接 makes the camera's
// first connection, and no error comes between.
void tst_Connection::invalidPortStartsNoConnection()
{
    QFETCH(QString, pattern);
    TestCamera camera(Stream, Silent);
    Viewer viewer(camera.port);
    viewer.setPort(QString(pattern)
                       .replace("{port}", QString::number(camera.port))
                       .replace("{wrapped}", QString::number(camera.port + 65536)));

    viewer.click("connect");
    QCOMPARE(viewer.status(), "invalid port!");
    viewer.setPort(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(viewer.showsPicture());
    QCOMPARE(camera.received, QList<QByteArray>{BareRequest});
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "invalid port!", "connecting..."}));
}

QTEST_MAIN(tst_Connection)
#include "tst_connection.moc"
