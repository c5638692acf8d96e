#include <QApplication>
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
#include <QTranslator>

#include <optional>

#include <sys/socket.h>

#include "stream/portnumber.h"
#include "testsupport.h"
#include "window/widget.h"

namespace {

const QByteArray BareRequest = QByteArrayLiteral("GET /?action=stream\n\n");
const QColor StreamColour(20, 200, 40);
const QColor RefusalColour(220, 20, 20);

QByteArray solidJpeg(const QColor &colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    return encodeJpeg(image, 90);
}

QByteArray multipartStream(int frames)
{
    const QByteArray jpeg = solidJpeg(StreamColour);
    QByteArray stream = "HTTP/1.0 200 OK\r\n"
                        "Content-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n";
    for (int i = 0; i < frames; ++i)
        stream += "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n";
    return stream;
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

Answer closedAfter(const QByteArray &statusLine)
{
    return Answer{{refusal(statusLine)}, Answer::Close};
}

// A camera on 127.0.0.1 that answers the bare request and a request with an
// HTTP version each in its own way, and keeps every byte each client sent.
class TestCamera : public QObject
{
public:
    TestCamera(const Answer &toBare, const Answer &toHttp)
        : toBare(toBare), toHttp(toHttp)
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

    QByteArray httpRequest() const
    {
        return "GET /?action=stream HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\n\r\n";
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
                    answer(client, received[index].contains(" HTTP/1.") ? toHttp : toBare);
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

    const Answer toBare;
    const Answer toHttp;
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

// Keeps every status text the window looks up, in order.
class StatusLog : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        static const QStringList statusTexts{"connecting...", "stoped", "socket error!",
                                             "invalid port!"};
        if (qstrcmp(context, "Widget") == 0 && statusTexts.contains(QLatin1String(sourceText)))
            texts.append(QLatin1String(sourceText));
        return QString();
    }
    mutable QStringList texts;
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
    void stopDuringRetry();
    void connectDuringRetry();
    void sendsRequestAgainAfterStop();
    void stopWithoutConnection();
    void stopAbortsConnection();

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
    QTest::newRow("400 to both requests") << true << badRequest << badRequest << retried << false;
    QTest::newRow("400, then 401") << true << badRequest << closedAfter("HTTP/1.0 401 Unauthorized")
                                   << retried << false;
    QTest::newRow("closed without a byte, twice") << true << HangUp << HangUp << retried << false;
    QTest::newRow("closed, then reset") << true << HangUp << ResetIt << retried << false;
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
    QCOMPARE(camera.received, expected);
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
    for (const QString &request : requests) {
        expected.append(request == "bare" ? BareRequest
                                          : "GET /?action=stream HTTP/1.0\r\nHost: 127.0.0.1:"
                                                + QByteArray::number(camera.port()) + "\r\n\r\n");
    }
    QCOMPARE(sent, expected);
}

// 断开 while the second request waits for its answer ends the retry; the
// next 连接 starts over with the bare request.
void tst_Connection::stopDuringRetry()
{
    TestCamera camera(HangUp, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(2));

    viewer.click("stop");
    QTRY_VERIFY(camera.isGone(1));
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "stoped"}));

    // Had the retry gone on, a third connection would carry the HTTP request.
    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(4));
    QCOMPARE(camera.received,
             (QList<QByteArray>{BareRequest, camera.httpRequest(), BareRequest, camera.httpRequest()}));
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "stoped", "connecting..."}));
    QVERIFY(!viewer.showsPicture());
}

// 连接 while the second request waits for its answer drops that connection
// and starts over with the bare request, with one retry of its own.
void tst_Connection::connectDuringRetry()
{
    TestCamera camera(HangUp, Silent);
    Viewer viewer(camera.port);
    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(2));

    viewer.click("connect");
    QTRY_VERIFY(camera.hasRequests(4));
    QVERIFY(camera.isGone(1));
    QCOMPARE(camera.received,
             (QList<QByteArray>{BareRequest, camera.httpRequest(), BareRequest, camera.httpRequest()}));
    QCOMPARE(viewer.statusTexts(), (QStringList{"connecting...", "connecting..."}));
    QCOMPARE(viewer.status(), "connecting...");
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
