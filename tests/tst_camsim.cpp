// SPDX-License-Identifier: MIT
#include <QAuthenticator>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

#include "testsupport.h"

namespace {

// Timeout in milliseconds for every wait on a connection, a process or the camera's log.
constexpr int WaitMs = 15000;
// The stream target camsim serves without --path, as the default rows of paths() require.
const QByteArray StreamTarget = "/?action=stream";

// camsim on a free loopback port, telling on standard error what it does.
class Camsim : public SimulatedCamera
{
public:
    // --verbose goes first, so camsim logs the per-connection events that events() and hasSaid()
    // read.
    bool start(const QStringList &arguments) { return SimulatedCamera::start(QStringList{"--verbose"} + arguments); }

    QProcess::ProcessState state() const { return process.state(); }
    int exitCode() const { return process.exitCode(); }

    // All it has printed so far, standard output and error.
    QByteArray said()
    {
        // Pending events run first, so output the process has written by now can be taken in
        // before output() is read.
        QCoreApplication::processEvents();
        return output();
    }

    // The lines of its log that match, with "camsim: PEER " taken off.
    QStringList events(const QString &pattern)
    {
        const QRegularExpression wanted(pattern);
        static const QRegularExpression peerEvent("^camsim: \\S+ (.*)$");
        QStringList found;
        for (const QByteArray &line : said().split('\n')) {
            const QRegularExpressionMatch event = peerEvent.match(QString::fromLatin1(line));
            if (event.hasMatch() && wanted.match(event.captured(1)).hasMatch())
                found.append(event.captured(1));
        }
        return found;
    }

    // Only a whole line matches, byte for byte; a part of a line does not.
    bool hasSaid(const QString &line) { return said().split('\n').contains(line.toLatin1()); }
};

// One connection to the camera on 127.0.0.1, and all it received.
class Client
{
public:
    explicit Client(quint16 port)
    {
        // Every byte read is appended, so received holds the whole conversation, which can be
        // several replies on one connection.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        // lastError keeps only the most recent error, for example RemoteHostClosedError after
        // camsim closes or ConnectionRefusedError when nothing listens.
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError error) {
            lastError = error;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool send(const QByteArray &request)
    {
        // The request is written only after the connection is up; a timeout gives false and
        // nothing is sent.
        if (!socket.waitForConnected(WaitMs))
            return false;
        socket.write(request);
        return true;
    }

    bool isClosed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    // qWaitFor runs the event loop, so readyRead keeps filling received while this waits.
    bool waitUntilClosed() { return QTest::qWaitFor([this] { return isClosed(); }, WaitMs); }

    QTcpSocket socket;
    QByteArray received;
    std::optional<QAbstractSocket::SocketError> lastError;
};

QByteArray httpRequest(const QByteArray &target, const QByteArray &version = "HTTP/1.0",
                       const QByteArray &headers = QByteArray())
{
    return "GET " + target + ' ' + version + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// The first reply in the bytes: its head, and the body that its
// Content-Length covers (or all that follows).
struct Reply
{
    explicit Reply(const QByteArray &bytes)
    {
        // No blank line yet: every field stays empty, so isComplete() is false and a waiting test
        // simply tries again.
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
        // Lines were split on LF only, so trimmed() removes the CR left at each end.
        statusLine = lines.first().trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i)
            headerLines.append(lines.at(i).trimmed());
        body = bytes.mid(headEnd + 4);
        // size is how many received bytes the reply takes. With a Content-Length that has fully
        // arrived, body and size stop there: a head of 60 bytes, Content-Length 10 and 100 bytes
        // received give a body of 10 bytes and size 74. Otherwise the body is everything after the
        // head.
        size = bytes.size();
        bool known = false;
        const qsizetype length = header("Content-Length").toLongLong(&known);
        if (known && length <= body.size()) {
            body.truncate(length);
            size = headEnd + 4 + length;
        }
    }

    bool isComplete() const { return !statusLine.isEmpty(); }
    // The second space-separated word of the status line; 0 when it is missing or not a number.
    int status() const { return statusLine.split(' ').value(1).toInt(); }
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : headerLines) {
            const qsizetype colon = line.indexOf(':');
            // colon > 0 skips lines that start with a colon; the name compares without regard to
            // case, and the first matching line wins.
            if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

    QByteArray statusLine;
    QList<QByteArray> headerLines;
    QByteArray body;
    qsizetype size = 0;
};

// The whole JPEGs of a multipart body, with the X-Timestamp of each.
QList<QByteArray> jpegParts(const QByteArray &body, QList<double> *timestamps = nullptr)
{
    QList<QByteArray> jpegs;
    qsizetype at = 0;
    // Each part starts with the 15-byte boundary line "--camsimframe\r\n", and its headers end
    // with a blank line; Content-Length then says how many JPEG bytes follow.
    while ((at = body.indexOf("--camsimframe\r\n", at)) >= 0) {
        const qsizetype headEnd = body.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            break;
        // A made-up status line lets Reply parse the part's headers, so header() works on them.
        const Reply part("HTTP/1.0 200 Part\r\n" + body.mid(at + 15, headEnd + 4 - at - 15));
        const qsizetype length = part.header("Content-Length").toLongLong();
        // A part without a length, or whose JPEG has not fully arrived, ends the list, so only
        // whole JPEGs are returned.
        if (length <= 0 || headEnd + 4 + length > body.size())
            break;
        jpegs.append(body.mid(headEnd + 4, length));
        if (timestamps)
            timestamps->append(part.header("X-Timestamp").toDouble());
        // The search resumes after the JPEG, so boundary-like bytes inside image data are never
        // taken for a new part.
        at = headEnd + 4 + length;
    }
    return jpegs;
}

// The number the camera draws along the bottom of its test picture.
int frameNumber(const QByteArray &jpeg)
{
    const QImage picture = QImage::fromData(jpeg, "JPEG");
    if (picture.isNull())
        return -1;
    // Sixteen bits, most significant first, are read at the centres of 16 equal cells on the row
    // one sixteenth of the height above the bottom; light is 1 and dark is 0. Example: 320 × 240
    // reads row 225 at x 10, 30, ... 310.
    const int y = picture.height() - picture.height() / 16;
    int number = 0;
    for (int cell = 0; cell < 16; ++cell) {
        const int x = (2 * cell + 1) * picture.width() / 32;
        const int grey = qGray(picture.pixel(x, y));
        // A middling grey means the picture carries no clear bit there, so the whole number is -1
        // rather than a guess.
        if (grey > 64 && grey < 192)
            return -1;
        number = number * 2 + (grey >= 192 ? 1 : 0);
    }
    return number;
}

QList<int> frameNumbers(const QList<QByteArray> &jpegs)
{
    QList<int> numbers;
    for (const QByteArray &jpeg : jpegs)
        numbers.append(frameNumber(jpeg));
    return numbers;
}

// Undoes Transfer-Encoding: chunked; false when the framing is broken. A
// body cut off after a whole chunk is fine.
bool dechunk(const QByteArray &raw, QByteArray *body, int *chunks)
{
    // Each chunk is a hex length line, that many bytes and a CRLF. A zero-length chunk must end
    // the input exactly, with no trailer after it.
    body->clear();
    *chunks = 0;
    qsizetype at = 0;
    while (at < raw.size()) {
        const qsizetype lineEnd = raw.indexOf("\r\n", at);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        const qsizetype length = raw.mid(at, lineEnd - at).toLongLong(&ok, 16);
        // Refused: a length that is not hex, a chunk that has not all arrived, or data not
        // followed by CRLF. Example: "5\r\nhello\r\n0\r\n\r\n" gives the body "hello", 1 chunk and
        // true.
        if (!ok || length < 0 || lineEnd + 2 + length + 2 > raw.size()
            || raw.mid(lineEnd + 2 + length, 2) != "\r\n")
            return false;
        if (length == 0)
            return lineEnd + 4 == raw.size();
        *body += raw.mid(lineEnd + 2, length);
        ++*chunks;
        at = lineEnd + 2 + length + 2;
    }
    // Input that stops after a whole chunk, without the zero chunk, still gives true, which lets a
    // stalled reply be undone.
    return true;
}

QByteArray md5(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The parameters of a Digest challenge.
QHash<QByteArray, QByteArray> challengeParameters(const QByteArray &challenge)
{
    // A value is either quoted or runs to the next comma or space, and a repeated name keeps its
    // last value. Example: realm="camsim", algorithm=MD5 gives realm camsim and algorithm MD5.
    static const QRegularExpression parameter("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))");
    QHash<QByteArray, QByteArray> parameters;
    auto matches = parameter.globalMatch(QString::fromLatin1(challenge));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        parameters.insert(match.captured(1).toLatin1(),
                          (match.capturedLength(2) ? match.captured(2) : match.captured(3)).toLatin1());
    }
    return parameters;
}

// What the Digest answer of the test client gets wrong, if anything.
struct DigestAnswer
{
    // The defaults make a correct answer once realm, nonce and opaque are copied from a challenge;
    // each digestVerification row changes a single field.
    QByteArray user = "admin";
    QByteArray password = "p@ss:word";
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque;
    // uri is what the header sends and hashedUri what goes into the hash, so one row can make them
    // differ.
    QByteArray uri = StreamTarget;
    QByteArray hashedUri = StreamTarget;
    QByteArray nc = "00000001";
    QByteArray cnonce = "0a4f113b";
    bool withQop = true;
    bool tamperedResponse = false;

    // HA1 hashes user:realm:password and HA2 hashes GET:uri. With qop the response hashes
    // HA1:nonce:nc:cnonce:auth:HA2, and without it HA1:nonce:HA2.
    QByteArray header() const
    {
        const QByteArray hashA1 = md5(user + ':' + realm + ':' + password);
        const QByteArray hashA2 = md5("GET:" + hashedUri);
        QByteArray response = withQop
            ? md5(hashA1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + hashA2)
            : md5(hashA1 + ':' + nonce + ':' + hashA2);
        if (tamperedResponse)
            response[0] = response.at(0) == '0' ? '1' : '0';
        QByteArray value = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm
            + "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", algorithm=MD5, response=\""
            + response + "\", opaque=\"" + opaque + '"';
        if (withQop)
            value += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + '"';
        return value + "\r\n";
    }
};

// The body of a reply through Qt's own HTTP client, with the credentials
// given to the first challenge only.
struct QtFetch
{
    QtFetch(const QUrl &url, const QString &user, const QString &password, int wantedJpegs)
    {
        // Only the first challenge gets credentials; a later one gets none, so after a rejected
        // password Qt stops asking.
        QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired,
                         [this, user, password](QNetworkReply *, QAuthenticator *authenticator) {
            if (++challenges == 1) {
                authenticator->setUser(user);
                authenticator->setPassword(password);
            }
        });
        QNetworkRequest request(url);
        reply.reset(manager.get(request));
        // The reply is aborted once wantedJpegs whole JPEGs have arrived, since a stream that is
        // not dropped goes on sending.
        QObject::connect(reply.get(), &QNetworkReply::readyRead, [this, wantedJpegs] {
            body += reply->readAll();
            if (jpegParts(body).size() >= wantedJpegs)
                reply->abort();
        });
        // done is false when the reply has not finished within WaitMs, aborted or not.
        done = QTest::qWaitFor([this] { return reply->isFinished(); }, WaitMs);
        // Bytes still buffered in an open reply are added; a reply that is already closed is not
        // read again.
        if (reply->isOpen())
            body += reply->readAll();
    }

    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply;
    QByteArray body;
    int challenges = 0;
    bool done = false;
};

} // namespace

class tst_Camsim : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void helpNamesEveryOption();
    void paths_data();
    void paths();
    void versionless_data();
    void versionless();
    void challenge_data();
    void challenge();
    void credentialsThroughQt_data();
    void credentialsThroughQt();
    void digestVerification_data();
    void digestVerification();
    void chunked_data();
    void chunked();
    void redirects_data();
    void redirects();
    void redirectsThroughQt_data();
    void redirectsThroughQt();
    void dropAfter_data();
    void dropAfter();
    void downFor_data();
    void downFor();
    void stallAfter_data();
    void stallAfter();
    void frameRate();
};

// Each row gives arguments camsim must refuse and the start of its complaint, which is looked for
// after "camsim: " anywhere in what it said.
void tst_Camsim::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("auth without user") << QStringList{"--auth", "digest"} << "--auth: needs --user and --password";
    QTest::newRow("user without password") << QStringList{"--user", "admin"} << "--user and --password go together";
    QTest::newRow("unknown scheme") << QStringList{"--user", "a", "--password", "b", "--auth", "ntlm"}
                                    << "--auth: expected basic or digest, got ntlm";
    QTest::newRow("user with colon") << QStringList{"--user", "a:b", "--password", "c"} << "--user: expected a name";
    QTest::newRow("path without slash") << QStringList{"--path", "stream"} << "--path: expected a path";
    QTest::newRow("path with space") << QStringList{"--path", "/a b"} << "--path: expected a path";
    QTest::newRow("auth on bare") << QStringList{"--mode", "bare", "--user", "a", "--password", "b"}
                                  << "--user: goes with neither";
    QTest::newRow("chunked bare") << QStringList{"--mode", "bare,chunked"} << "--mode: modes chunked, redirect";
    QTest::newRow("redirect twice") << QStringList{"--mode", "redirect", "--redirect-to", "/x"}
                                    << "--redirect-to: modes redirect and redirect-loop set their own target";
    QTest::newRow("redirect elsewhere") << QStringList{"--redirect-to", "ftp://host/x"} << "--redirect-to: expected";
    QTest::newRow("redirect status 304") << QStringList{"--redirect-status", "304"} << "--redirect-status: expected";
    QTest::newRow("down how") << QStringList{"--down-by", "wait"} << "--down-by: expected refuse or close, got wait";
    QTest::newRow("down negative") << QStringList{"--down-for", "-1"} << "--down-for: expected seconds";
    QTest::newRow("two refusals") << QStringList{"--mode", "reject,reject505"} << "--mode: modes reject, reject505";
    QTest::newRow("onvif with another mode") << QStringList{"--mode", "onvif,chunked"} << "--mode: mode onvif stands alone";
    QTest::newRow("onvif option without onvif") << QStringList{"--clock-offset", "600"}
                                                << "--clock-offset: needs mode onvif";
    QTest::newRow("onvif with a path") << QStringList{"--mode", "onvif", "--path", "/x"}
                                       << "mode onvif takes neither --path nor --auth";
    QTest::newRow("stream URL not rtsp") << QStringList{"--mode", "onvif", "--onvif-stream-uri", "http://h/s"}
                                         << "--onvif-stream-uri: expected an rtsp:// URL";
    QTest::newRow("clock offset not a number") << QStringList{"--mode", "onvif", "--clock-offset", "ten"}
                                               << "--clock-offset: expected seconds";
}

// Options that do not fit together are refused with a reason, before listening.
void tst_Camsim::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);

    Camsim camera;
    // The camera must not come up, must exit by itself, and must exit with 2.
    QVERIFY(!camera.start(arguments));
    QTRY_COMPARE_WITH_TIMEOUT(camera.state(), QProcess::NotRunning, WaitMs);
    QCOMPARE(camera.exitCode(), 2);
    const QString said = QString::fromLatin1(camera.said());
    QVERIFY2(said.contains("camsim: " + complaint), qPrintable(said));
}

void tst_Camsim::helpNamesEveryOption()
{
    QProcess process;
    // Runs the built program itself with --help and looks for each option name and a few words of
    // the modes and of the protocol.
    process.start(QStringLiteral(CAMSIM_PROGRAM), {"--help"});
    QVERIFY(process.waitForFinished(WaitMs));
    const QString help = QString::fromLatin1(process.readAllStandardOutput());
    for (const char *option : {"--path", "--user", "--password", "--auth", "--redirect-to",
                               "--redirect-status", "--drop-after", "--down-for", "--down-by",
                               "--stall-after", "--continue-numbers", "--fps", "--verbose", "--onvif-name",
                               "--onvif-stream-uri", "--onvif-main-uri", "--clock-offset", "--broken-xaddrs",
                               "--discovery-interface"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    for (const char *mode : {"chunked", "reject505", "redirect-loop", "stale=true", "qop=\"auth\"", "onvif",
                             "NotAuthorized"})
        QVERIFY2(help.contains(QLatin1String(mode)), mode);
}

void tst_Camsim::paths_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");

    // A path with a query: its items may come in any order, but every item must be there with its
    // value, as the rows below require.
    const QStringList dahua{"--path", "/cgi-bin/mjpg/video.cgi?channel=1&subtype=1"};
    QTest::newRow("default") << QStringList() << StreamTarget << 200;
    QTest::newRow("default, one query item more") << QStringList() << QByteArray("/?action=stream&x=1") << 200;
    QTest::newRow("default, other path") << QStringList() << QByteArray("/stream") << 404;
    QTest::newRow("snapshot") << QStringList() << QByteArray("/?action=snapshot") << 200;
    QTest::newRow("own path") << QStringList{"--path", "/video"} << QByteArray("/video") << 200;
    QTest::newRow("own path, default asked") << QStringList{"--path", "/video"} << StreamTarget << 404;
    QTest::newRow("query") << dahua << QByteArray("/cgi-bin/mjpg/video.cgi?channel=1&subtype=1") << 200;
    QTest::newRow("query in another order") << dahua << QByteArray("/cgi-bin/mjpg/video.cgi?subtype=1&channel=1") << 200;
    QTest::newRow("query, other value") << dahua << QByteArray("/cgi-bin/mjpg/video.cgi?channel=1&subtype=2") << 404;
    QTest::newRow("query, item missing") << dahua << QByteArray("/cgi-bin/mjpg/video.cgi?channel=1") << 404;
}

// The stream is where --path says, and only there.
void tst_Camsim::paths()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, target);
    QFETCH(int, status);

    Camsim camera;
    QVERIFY(camera.start(arguments));
    Client client(camera.port());
    QVERIFY(client.send(httpRequest(target)));
    if (status == 200) {
        // A stream gives multipart JPEGs and a snapshot a single image/jpeg reply; either one
        // shows the request was served.
        QTRY_VERIFY_WITH_TIMEOUT(!jpegParts(Reply(client.received).body).isEmpty()
                                     || Reply(client.received).header("Content-Type") == "image/jpeg",
                                 WaitMs);
        QCOMPARE(Reply(client.received).statusLine, "HTTP/1.0 200 OK");
    } else {
        // Refused paths are answered and closed, so the status is read from the whole reply.
        QVERIFY(client.waitUntilClosed());
        QCOMPARE(Reply(client.received).status(), status);
    }
}

void tst_Camsim::versionless_data()
{
    QTest::addColumn<QString>("modes");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<bool>("closed");

    // A request line without a version, ended by bare line feeds.
    const QByteArray bare = "GET /?action=stream\n\n";
    const QByteArray http11 = httpRequest(StreamTarget, "HTTP/1.1");
    // Without reject505 or reject a bare request is served as HTTP/1.0; reject505 answers it with
    // 505 and closes, reject answers 400 and closes, and versioned requests are still served.
    QTest::newRow("served bare") << "http" << bare << QByteArray("HTTP/1.0 200 OK") << false;
    QTest::newRow("reject505, bare") << "reject505" << bare
                                     << QByteArray("HTTP/1.1 505 HTTP Version Not Supported") << true;
    QTest::newRow("reject505, HTTP/1.0") << "reject505" << httpRequest(StreamTarget)
                                         << QByteArray("HTTP/1.0 200 OK") << false;
    QTest::newRow("reject505 and chunked, bare") << "reject505,chunked" << bare
                                                 << QByteArray("HTTP/1.1 505 HTTP Version Not Supported") << true;
    QTest::newRow("reject505 and chunked, HTTP/1.1") << "reject505,chunked" << http11
                                                     << QByteArray("HTTP/1.1 200 OK") << false;
    QTest::newRow("reject, bare") << "reject" << bare << QByteArray("HTTP/1.0 400 Bad Request") << true;
}

// A request without an HTTP version, as strict servers answer it.
void tst_Camsim::versionless()
{
    QFETCH(QString, modes);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(bool, closed);

    Camsim camera;
    QVERIFY(camera.start({"--mode", modes}));
    Client client(camera.port());
    QVERIFY(client.send(request));
    if (closed)
        QVERIFY(client.waitUntilClosed());
    else
        QTRY_VERIFY_WITH_TIMEOUT(camera.events("^streaming").size() == 1
                                     && !Reply(client.received).body.isEmpty(), WaitMs);
    QCOMPARE(Reply(client.received).statusLine, statusLine);
    QCOMPARE(client.isClosed(), closed);
}

void tst_Camsim::challenge_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("keptOpen");

    // Per scheme: HTTP/1.0, HTTP/1.1 keeping the connection, HTTP/1.1 with Connection: close, and
    // a bare request; only the plain HTTP/1.1 row expects the connection kept.
    for (const QString scheme : {"basic", "digest"}) {
        const QByteArray name = scheme.toLatin1();
        QTest::addRow("%s, HTTP/1.0", name.constData()) << scheme << QByteArray("HTTP/1.0") << QByteArray() << false;
        QTest::addRow("%s, HTTP/1.1", name.constData()) << scheme << QByteArray("HTTP/1.1") << QByteArray() << true;
        QTest::addRow("%s, HTTP/1.1 closing", name.constData())
            << scheme << QByteArray("HTTP/1.1") << QByteArray("Connection: close\r\n") << false;
        QTest::addRow("%s, bare", name.constData()) << scheme << QByteArray() << QByteArray() << false;
    }
}

// A request without credentials gets a challenge; only an HTTP/1.1 client
// that keeps its connection may ask again on it.
void tst_Camsim::challenge()
{
    QFETCH(QString, scheme);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, headers);
    QFETCH(bool, keptOpen);

    Camsim camera;
    QVERIFY(camera.start({"--user", "admin", "--password", "secret", "--auth", scheme}));
    Client client(camera.port());
    QVERIFY(client.send(version.isEmpty() ? QByteArray("GET /?action=stream\n\n")
                                          : httpRequest(StreamTarget, version, headers)));
    // Waits until the bytes are exactly one whole reply with a body, so on a kept connection
    // nothing more is on its way.
    QTRY_VERIFY_WITH_TIMEOUT(Reply(client.received).isComplete()
                                 && Reply(client.received).size == client.received.size()
                                 && !Reply(client.received).body.isEmpty(), WaitMs);
    const Reply reply(client.received);
    QCOMPARE(reply.status(), 401);
    // The version of the reply follows the request's: HTTP/1.1 only for HTTP/1.1, and HTTP/1.0 for
    // HTTP/1.0 and bare requests.
    QCOMPARE(reply.statusLine.left(8), version == "HTTP/1.1" ? "HTTP/1.1" : "HTTP/1.0");
    const QByteArray challenge = reply.header("WWW-Authenticate");
    if (scheme == "basic") {
        QCOMPARE(challenge, "Basic realm=\"camsim\"");
    } else {
        QVERIFY2(challenge.startsWith("Digest "), challenge);
        const auto parameters = challengeParameters(challenge);
        QCOMPARE(parameters.value("realm"), "camsim");
        QCOMPARE(parameters.value("qop"), "auth");
        QCOMPARE(parameters.value("algorithm"), "MD5");
        // Nonce and opaque are checked only for length, at least 16 characters each.
        QVERIFY(parameters.value("nonce").size() >= 16);
        QVERIFY(parameters.value("opaque").size() >= 16);
    }

    if (!keptOpen) {
        QVERIFY(client.waitUntilClosed());
        return;
    }
    // A second challenge on the same connection, with a nonce of its own.
    QVERIFY(!client.isClosed());
    client.received.clear();
    // The second request carries no credentials either, so it too must be challenged.
    client.send(httpRequest(StreamTarget, version));
    QTRY_VERIFY_WITH_TIMEOUT(Reply(client.received).isComplete()
                                 && Reply(client.received).size == client.received.size()
                                 && !Reply(client.received).body.isEmpty(), WaitMs);
    QCOMPARE(Reply(client.received).status(), 401);
    if (scheme == "digest") {
        QVERIFY(challengeParameters(Reply(client.received).header("WWW-Authenticate")).value("nonce")
                != challengeParameters(challenge).value("nonce"));
    }
    // Two requests, but one connection.
    QCOMPARE(camera.events("^request ").size(), 2);
    QCOMPARE(camera.events("^connected").size(), 1);
}

void tst_Camsim::credentialsThroughQt_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    for (const QString scheme : {"basic", "digest"}) {
        const QByteArray name = scheme.toLatin1();
        // The wrong password differs from the right one in its last letter only.
        QTest::addRow("%s, right password", name.constData()) << scheme << "p@ss:word" << true;
        QTest::addRow("%s, wrong password", name.constData()) << scheme << "p@ss:wort" << false;
    }
}

// Qt's own HTTP client gets the stream with the right password; with a wrong
// one the camera answers 401 twice and closes, and the client gives up.
void tst_Camsim::credentialsThroughQt()
{
    QFETCH(QString, scheme);
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    Camsim camera;
    QVERIFY(camera.start({"--user", "admin", "--password", "p@ss:word", "--auth", scheme,
                          "--path", "/video"}));
    QUrl url(QStringLiteral("http://127.0.0.1/video"));
    url.setPort(camera.port());
    // Two JPEGs end the fetch when the password is accepted; when it is refused the reply ends on
    // its own.
    QtFetch fetch(url, QStringLiteral("admin"), password, 2);
    QVERIFY(fetch.done);

    // The challenge keeps the connection, so both requests go over one.
    QCOMPARE(camera.events("^connected$").size(), 1);
    QCOMPARE(camera.events("^request ").size(), 2);
    // Exactly one request carries Authorization, with the scheme asked for: Qt answers the first
    // challenge, and after a second it gives up.
    QCOMPARE(camera.events("^header \"Authorization: ").size(), 1);
    QCOMPARE(camera.events("^header \"Authorization: " + QString(scheme == "basic" ? "Basic " : "Digest ")).size(), 1);
    if (accepted) {
        QCOMPARE(fetch.challenges, 1);
        const QList<QByteArray> jpegs = jpegParts(fetch.body);
        QVERIFY(jpegs.size() >= 2);
        QCOMPARE(frameNumbers(jpegs.mid(0, 2)), (QList<int>{1, 2}));
        QCOMPARE(camera.events("^streaming").size(), 1);
    } else {
        QCOMPARE(fetch.reply->error(), QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(fetch.challenges, 2);
        QCOMPARE(camera.events("^answered 401").size(), 1);
        // Either closing reason is accepted, since the wording differs between the schemes.
        QCOMPARE(camera.events("^closing: answered 401: (wrong password|wrong response hash)$").size(), 1);
        QCOMPARE(camera.events("^streaming").size(), 0);
    }
    // Only the client's own header may carry the credentials, and never in plain text.
    QTRY_COMPARE_WITH_TIMEOUT(camera.events("^gone").size(), camera.events("^connected").size(), WaitMs);
    QVERIFY(!camera.said().contains("p@ss"));
}

void tst_Camsim::digestVerification_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stale");

    QTest::newRow("none") << "none" << 200 << false;
    QTest::newRow("wrong password") << "wrong password" << 401 << false;
    QTest::newRow("response tampered") << "response tampered" << 401 << false;
    QTest::newRow("other user") << "other user" << 401 << false;
    QTest::newRow("uri not the target") << "uri not the target" << 401 << false;
    QTest::newRow("uri hashed other than sent") << "uri hashed other than sent" << 401 << false;
    QTest::newRow("wrong opaque") << "wrong opaque" << 401 << false;
    QTest::newRow("wrong realm") << "wrong realm" << 401 << false;
    QTest::newRow("without qop") << "without qop" << 401 << false;
    QTest::newRow("nonce count used again") << "nonce count used again" << 401 << false;
    QTest::newRow("next nonce count") << "next nonce count" << 200 << false;
    QTest::newRow("nonce made up") << "nonce made up" << 401 << true;
}

// The camera checks the Digest answer as RFC 7616 says, hash included.
void tst_Camsim::digestVerification()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(bool, stale);

    Camsim camera;
    QVERIFY(camera.start({"--user", "admin", "--password", "p@ss:word", "--auth", "digest"}));

    // A request without credentials fetches a fresh challenge, whose realm, nonce and opaque the
    // answer reuses.
    Client asking(camera.port());
    QVERIFY(asking.send(httpRequest(StreamTarget)));
    QVERIFY(asking.waitUntilClosed());
    const auto challenge = challengeParameters(Reply(asking.received).header("WWW-Authenticate"));
    DigestAnswer answer;
    answer.realm = challenge.value("realm");
    answer.nonce = challenge.value("nonce");
    answer.opaque = challenge.value("opaque");

    // Both nonce-count rows first spend nc 00000001 on another connection and wait for a frame.
    // "used again" then sends 00000001 once more and must be refused; "next" sends 00000002 and
    // must be served.
    if (fault.startsWith("nonce count") || fault == "next nonce count") {
        Client first(camera.port());
        QVERIFY(first.send(httpRequest(StreamTarget, "HTTP/1.0", answer.header())));
        QTRY_VERIFY_WITH_TIMEOUT(!jpegParts(Reply(first.received).body).isEmpty(), WaitMs);
        if (fault == "next nonce count")
            answer.nc = "00000002";
    } else if (fault == "wrong password") {
        answer.password = "p@ss:wort";
    } else if (fault == "response tampered") {
        answer.tamperedResponse = true;
    } else if (fault == "other user") {
        answer.user = "root";
    } else if (fault == "uri not the target") {
        // Both the uri sent and the uri hashed name a target other than the request line's.
        answer.uri = answer.hashedUri = "/?action=snapshot";
    } else if (fault == "uri hashed other than sent") {
        // Only the hashed uri differs from the uri that is sent.
        answer.hashedUri = "/?action=snapshot";
    } else if (fault == "wrong opaque") {
        answer.opaque = md5("other");
    } else if (fault == "wrong realm") {
        answer.realm = "elsewhere";
    } else if (fault == "without qop") {
        answer.withQop = false;
    } else if (fault == "nonce made up") {
        // A nonce camsim never issued; only this row expects stale=true in the new challenge.
        answer.nonce = md5("made up");
    }

    Client client(camera.port());
    QVERIFY(client.send(httpRequest(StreamTarget, "HTTP/1.0", answer.header())));
    if (status == 200) {
        QTRY_VERIFY_WITH_TIMEOUT(!jpegParts(Reply(client.received).body).isEmpty(), WaitMs);
        QCOMPARE(Reply(client.received).statusLine, "HTTP/1.0 200 OK");
        return;
    }
    QVERIFY(client.waitUntilClosed());
    const Reply reply(client.received);
    QCOMPARE(reply.status(), 401);
    const auto again = challengeParameters(reply.header("WWW-Authenticate"));
    // Every refusal comes with a new challenge and a new nonce; stale is absent except for the
    // made-up nonce.
    QCOMPARE(again.value("stale"), stale ? "true" : "");
    QVERIFY(again.value("nonce") != challenge.value("nonce"));
}

void tst_Camsim::chunked_data()
{
    QTest::addColumn<QString>("client"); // "raw", "curl" or "Qt"
    QTest::addColumn<QStringList>("modes");

    QTest::newRow("on the wire") << "raw" << QStringList{"chunked"};
    QTest::newRow("curl") << "curl" << QStringList{"chunked"};
    QTest::newRow("Qt") << "Qt" << QStringList{"chunked"};
    QTest::newRow("Qt, with EXIF thumbnails") << "Qt" << QStringList{"chunked", "exif"};
    QTest::newRow("Qt, in bursts") << "Qt" << QStringList{"chunked", "burst"};
}

// Each JPEG of a chunked reply comes in several chunks, and once the chunks
// are undone they are the very JPEGs of the plain reply.
void tst_Camsim::chunked()
{
    QFETCH(QString, client);
    QFETCH(QStringList, modes);
    // With --drop-after 6 every reply ends after six frames, so the plain and chunked fetches are
    // finite and can be compared.
    constexpr int Frames = 6;

    Camsim camera;
    QVERIFY(camera.start({"--mode", modes.join(','), "--drop-after", QString::number(Frames),
                          "--burst", "3", "--fps", "50"}));

    // An HTTP/1.0 client gets the plain reply.
    Client plain(camera.port());
    // HTTP/1.0 gets the plain multipart reply; its six JPEGs, numbered 1 to 6, are the reference.
    QVERIFY(plain.send(httpRequest(StreamTarget, "HTTP/1.0")));
    QVERIFY(plain.waitUntilClosed());
    QCOMPARE(Reply(plain.received).statusLine, "HTTP/1.0 200 OK");
    const QList<QByteArray> expected = jpegParts(Reply(plain.received).body);
    QCOMPARE(expected.size(), Frames);
    QCOMPARE(frameNumbers(expected), (QList<int>{1, 2, 3, 4, 5, 6}));

    QUrl url(QStringLiteral("http://127.0.0.1/?action=stream"));
    url.setPort(camera.port());

    QByteArray body;
    if (client == "raw") {
        Client wire(camera.port());
        QVERIFY(wire.send(httpRequest(StreamTarget, "HTTP/1.1")));
        QVERIFY(wire.waitUntilClosed());
        const Reply reply(wire.received);
        QCOMPARE(reply.statusLine, "HTTP/1.1 200 OK");
        QCOMPARE(reply.header("Transfer-Encoding"), "chunked");
        int chunks = 0;
        QVERIFY(dechunk(reply.body, &body, &chunks));
        // At least 3 × 6 = 18 chunks in all, so a JPEG is split over several chunks.
        QVERIFY2(chunks >= 3 * Frames, qPrintable(QString::number(chunks)));
        // Some chunk ends between the two bytes of a JPEG's end marker.
        static const QRegularExpression splitEnd("\\xFF\r\n[0-9a-f]+\r\n\\xD9");
        QVERIFY(splitEnd.match(QString::fromLatin1(reply.body)).hasMatch());
    } else if (client == "curl") {
        REQUIRE_PROGRAM("curl");
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"--silent", "--http1.1", url.toString()});
        QVERIFY(curl.waitForFinished(WaitMs));
        body = curl.readAllStandardOutput();
    } else {
        // The drop after the last frame ends the reply.
        QtFetch fetch(url, QString(), QString(), Frames + 1);
        QVERIFY(fetch.done);
        body = fetch.body;
    }
    // Whatever the client, the undone chunks hold the same JPEGs, byte for byte.
    QCOMPARE(jpegParts(body), expected);
    QCOMPARE(camera.events("^streaming, chunked$").size(), 1);
}

void tst_Camsim::redirects_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<int>("thenStatus"); // of a request for the location; 0: not asked
    QTest::addColumn<QByteArray>("thenLocation");

    // The loop row's /loop redirects back to the stream target, the to-itself row redirects again
    // to the same target, and the last row answers the redirect before asking for credentials;
    // thenStatus 0 leaves another camera's location unasked.
    QTest::newRow("mode redirect") << QStringList{"--mode", "redirect"} << 302 << QByteArray("/stream")
                                   << 200 << QByteArray();
    QTest::newRow("to a path, 301") << QStringList{"--redirect-to", "/video", "--redirect-status", "301"}
                                    << 301 << QByteArray("/video") << 200 << QByteArray();
    QTest::newRow("to another camera") << QStringList{"--redirect-to", "http://127.0.0.1:9/stream"}
                                       << 302 << QByteArray("http://127.0.0.1:9/stream") << 0 << QByteArray();
    QTest::newRow("loop") << QStringList{"--mode", "redirect-loop", "--redirect-status", "307"} << 307
                          << QByteArray("/loop") << 307 << StreamTarget;
    QTest::newRow("to itself") << QStringList{"--redirect-to", StreamTarget} << 302 << StreamTarget
                               << 302 << StreamTarget;
    QTest::newRow("before authentication")
        << QStringList{"--mode", "redirect", "--user", "a", "--password", "b"} << 302
        << QByteArray("/stream") << 401 << QByteArray();
}

void tst_Camsim::redirects()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(int, thenStatus);
    QFETCH(QByteArray, thenLocation);

    Camsim camera;
    QVERIFY(camera.start(arguments));
    Client client(camera.port());
    QVERIFY(client.send(httpRequest(StreamTarget)));
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(Reply(client.received).status(), status);
    QCOMPARE(Reply(client.received).header("Location"), location);
    if (thenStatus == 0)
        return;

    Client following(camera.port());
    // A second connection asks for the location given, as a client following the redirect would.
    QVERIFY(following.send(httpRequest(location)));
    if (thenStatus == 200)
        QTRY_VERIFY_WITH_TIMEOUT(!jpegParts(Reply(following.received).body).isEmpty(), WaitMs);
    else
        QVERIFY(following.waitUntilClosed());
    QCOMPARE(Reply(following.received).status(), thenStatus);
    QCOMPARE(Reply(following.received).header("Location"), thenLocation);
}

void tst_Camsim::redirectsThroughQt_data()
{
    QTest::addColumn<QString>("modes");
    QTest::addColumn<QString>("finalPath"); // empty: too many redirects

    QTest::newRow("redirect") << "redirect" << "/stream";
    QTest::newRow("loop") << "redirect-loop" << QString();
}

// Qt's own HTTP client follows the redirect to the stream, and gives up a loop.
void tst_Camsim::redirectsThroughQt()
{
    QFETCH(QString, modes);
    QFETCH(QString, finalPath);

    Camsim camera;
    QVERIFY(camera.start({"--mode", modes}));
    QUrl url(QStringLiteral("http://127.0.0.1/?action=stream"));
    url.setPort(camera.port());
    QtFetch fetch(url, QString(), QString(), 1);
    QVERIFY(fetch.done);
    if (finalPath.isEmpty()) {
        QCOMPARE(fetch.reply->error(), QNetworkReply::TooManyRedirectsError);
        // More than two redirected requests show that Qt followed several before it gave up.
        QVERIFY(camera.events("^closing: redirected").size() > 2);
    } else {
        QCOMPARE(fetch.reply->url().path(), finalPath);
        // The first JPEG after following is frame 1; value(0) gives 0 when none arrived.
        QCOMPARE(frameNumbers(jpegParts(fetch.body)).value(0), 1);
    }
}

void tst_Camsim::dropAfter_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("firstNumbers");
    QTest::addColumn<QList<int>>("secondNumbers");

    // Numbering starts again at 1 on each connection unless --continue-numbers carries it on, as
    // the second list shows.
    QTest::newRow("each from 1") << QStringList{"--drop-after", "3"} << QList<int>{1, 2, 3}
                                 << QList<int>{1, 2, 3};
    QTest::newRow("numbers continued") << QStringList{"--drop-after", "3", "--continue-numbers"}
                                       << QList<int>{1, 2, 3} << QList<int>{4, 5, 6};
    QTest::newRow("in bursts") << QStringList{"--drop-after", "3", "--mode", "burst", "--burst", "2"}
                               << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
}

// Each connection is closed after its frames; the camera serves the next one.
void tst_Camsim::dropAfter()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, firstNumbers);
    QFETCH(QList<int>, secondNumbers);

    Camsim camera;
    QVERIFY(camera.start(arguments + QStringList{"--fps", "50"}));
    for (const QList<int> &numbers : {firstNumbers, secondNumbers}) {
        Client client(camera.port());
        QVERIFY(client.send(httpRequest(StreamTarget)));
        QVERIFY(client.waitUntilClosed());
        QCOMPARE(frameNumbers(jpegParts(Reply(client.received).body)), numbers);
        // The close comes from camsim's side, seen by the client as RemoteHostClosedError.
        QCOMPARE(client.lastError, QAbstractSocket::RemoteHostClosedError);
    }
    QCOMPARE(camera.events("^closing: dropped after 3 frames$").size(), 2);
}

void tst_Camsim::downFor_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("afterDrop");
    QTest::addColumn<bool>("refused"); // else accepted and closed at once

    // Down for 3 s, after a drop of two frames or from the start; --down-by close accepts and
    // closes at once, the default refuses the connection.
    const QStringList drop{"--drop-after", "2", "--down-for", "3"};
    const QStringList start{"--down-for", "3"};
    QTest::newRow("after a drop, refused") << drop << true << true;
    QTest::newRow("after a drop, closed at once") << drop + QStringList{"--down-by", "close"} << true << false;
    QTest::newRow("from the start, refused") << start << false << true;
    QTest::newRow("from the start, closed at once") << start + QStringList{"--down-by", "close"} << false << false;
}

// While down, the camera turns every client away; then it serves again.
void tst_Camsim::downFor()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, afterDrop);
    QFETCH(bool, refused);

    Camsim camera;
    QVERIFY(camera.start(arguments + QStringList{"--fps", "50"}));
    // Counts from the start for the rows without a drop; the drop rows restart it below.
    QElapsedTimer sinceDown;
    sinceDown.start();
    // Both clients are connected before either asks, so when the first is dropped the camera goes
    // down and the second is closed with the reason camera down.
    if (afterDrop) {
        // Both clients lose their connection when the first one is dropped.
        Client dropped(camera.port());
        Client watching(camera.port());
        QVERIFY(dropped.socket.waitForConnected(WaitMs));
        QVERIFY(watching.socket.waitForConnected(WaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(camera.events("^connected$").size(), 2, WaitMs);
        QVERIFY(dropped.send(httpRequest(StreamTarget)));
        QVERIFY(watching.send(httpRequest(StreamTarget)));
        QVERIFY(dropped.waitUntilClosed());
        QVERIFY(watching.waitUntilClosed());
        // Restarted only after both have closed, so the time measured is less than the time down;
        // reaching 2900 ms below shows the camera stayed down that long.
        sinceDown.start();
        QTRY_COMPARE_WITH_TIMEOUT(camera.events("^closing: dropped after 2 frames$").size(), 1, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(camera.events("^closing: camera down$").size(), 1, WaitMs);
    }

    Client turnedAway(camera.port());
    QVERIFY(turnedAway.waitUntilClosed());
    // Turned away before any reply byte: either refused or accepted and closed at once, as the row
    // says.
    QVERIFY(turnedAway.received.isEmpty());
    if (refused) {
        QCOMPARE(turnedAway.lastError, QAbstractSocket::ConnectionRefusedError);
    } else {
        QCOMPARE(turnedAway.lastError, QAbstractSocket::RemoteHostClosedError);
        QTRY_COMPARE_WITH_TIMEOUT(camera.events("^gone at once, camera down$").size(), 1, WaitMs);
    }

    QTRY_VERIFY_WITH_TIMEOUT(camera.hasSaid("camsim: up again"), WaitMs);
    // The 3 s down time less 100 ms of slack.
    QVERIFY2(sinceDown.elapsed() >= 2900, qPrintable(QString::number(sinceDown.elapsed())));
    Client served(camera.port());
    QVERIFY(served.send(httpRequest(StreamTarget)));
    QTRY_VERIFY_WITH_TIMEOUT(!jpegParts(Reply(served.received).body).isEmpty(), WaitMs);
}

void tst_Camsim::stallAfter_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("modes");

    QTest::newRow("plain") << QByteArray("HTTP/1.0") << "http";
    QTest::newRow("chunked") << QByteArray("HTTP/1.1") << "chunked";
}

// After its frames the camera falls silent and keeps the connection open.
void tst_Camsim::stallAfter()
{
    QFETCH(QByteArray, version);
    QFETCH(QString, modes);

    Camsim camera;
    // At 25 fps a frame takes 40 ms, so the 400 ms wait below is ten frames' time.
    QVERIFY(camera.start({"--stall-after", "2", "--fps", "25", "--mode", modes}));
    Client client(camera.port());
    QVERIFY(client.send(httpRequest(StreamTarget, version)));
    QTRY_VERIFY_WITH_TIMEOUT(camera.events("^stopped sending after 2 frames, connection kept open$").size() == 1,
                             WaitMs);
    // The received bytes end where a whole frame ends in each framing: the CRLF closing a chunk,
    // or the JPEG's FF D9 and its CRLF.
    QTRY_VERIFY_WITH_TIMEOUT(client.received.endsWith(modes == "chunked" ? "\r\n\r\n" : "\xFF\xD9\r\n"), WaitMs);
    const QByteArray before = client.received;
    // Ten frames' time of silence.
    QTest::qWait(400);
    QCOMPARE(client.received, before);
    QVERIFY(!client.isClosed());
    // No zero-length chunk was sent: the reply stopped, it did not end.
    QVERIFY(!before.endsWith("\r\n0\r\n\r\n"));
    QByteArray body = Reply(before).body;
    if (modes == "chunked") {
        int chunks = 0;
        // dechunk accepts input that stops after a whole chunk, as a stalled reply does.
        QVERIFY(dechunk(Reply(before).body, &body, &chunks));
    }
    QCOMPARE(frameNumbers(jpegParts(body)), (QList<int>{1, 2}));
}

// At --fps 5 each frame is stamped at its time from the first, never
// earlier, and the rate does not drift.
void tst_Camsim::frameRate()
{
    // 21 frames at 5 fps are 0.2 s apart, 4 s in all; the X-Timestamp of frame i + 1 is due at the
    // first stamp plus i × 0.2 s.
    constexpr int Frames = 21;
    Camsim camera;
    QVERIFY(camera.start({"--fps", "5", "--frames", QString::number(Frames)}));
    Client client(camera.port());
    QVERIFY(client.send(httpRequest(StreamTarget)));
    QTRY_VERIFY_WITH_TIMEOUT(jpegParts(Reply(client.received).body).size() == Frames, WaitMs);
    QList<double> stamps;
    jpegParts(Reply(client.received).body, &stamps);
    for (int i = 1; i < Frames; ++i) {
        const double due = stamps.first() + i * 0.2;
        // A frame may come at most 2 ms before its slot.
        QVERIFY2(stamps.at(i) >= due - 0.002,
                 qPrintable(QStringLiteral("frame %1 came %2 s early").arg(i + 1).arg(due - stamps.at(i))));
    }
    // A late wake-up delays one frame; a rate that drifts delays all the last ones.
    double leastLate = 1.0;
    // The least lateness of the last five frames: one late wake-up leaves the others on time, but
    // drift makes every one late. Example: frame 21 is due at +4.0 s, and a stamp of +4.03 s is
    // 0.03 s late.
    for (int i = Frames - 5; i < Frames; ++i)
        leastLate = qMin(leastLate, stamps.at(i) - stamps.first() - i * 0.2);
    QVERIFY2(leastLate < 0.05, qPrintable(QStringLiteral("the last frames came %1 s late").arg(leastLate)));
}

QTEST_MAIN(tst_Camsim)
#include "tst_camsim.moc"
