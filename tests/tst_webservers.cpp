// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QLineEdit>
#include <QMutex>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <memory>

#include "apacheserver.h"
#include "framemarks.h"
#include "nginxserver.h"
#include "simulatedcamera.h"
#include "statuslog.h"
#include "testcertificates.h"
#include "testsupport.h"

namespace {

const QString Viewer = QStringLiteral("viewer");
const QString RightPassword = QStringLiteral("Secret-4711");
const QString WrongPassword = QStringLiteral("Wrong-0815");
const QString Operator = QStringLiteral("operator");
const QString EscapedPassword = QStringLiteral("p@ss:w/rd%");
const QString EscapedPasswordTyped = QStringLiteral("p%40ss%3Aw%2Frd%25");

// camsim's stream at both servers' location /camera/.
const QString StreamPath = QStringLiteral("/camera/?action=stream");
const QString StreamRequestLine = QStringLiteral("GET /camera/?action=stream HTTP/1.1");
constexpr int FramesToWatch = 3;
constexpr int StreamTimeoutMs = 15000;

const QString Nginx = QStringLiteral("nginx");
const QString Apache = QStringLiteral("Apache httpd");
const QString Trusted = QStringLiteral("trusted");
const QString SelfSigned = QStringLiteral("self-signed");
const QString OtherHost = QStringLiteral("other host");

// Every message the program puts out, as the debug output shows it; each is
// passed on to Qt Test's own handler.
QMutex capturedLock;
QStringList captured;
QtMessageHandler testHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&capturedLock);
        captured.append(message);
    }
    testHandler(type, context, message);
}

QStringList capturedMessages()
{
    QMutexLocker locker(&capturedLock);
    return captured;
}

// What no message may hold: the passwords, typed or decoded, and the Basic
// credentials they make.
QStringList secrets()
{
    QStringList texts{RightPassword, WrongPassword, EscapedPassword, EscapedPasswordTyped};
    for (const QString &credentials : {Viewer + u':' + RightPassword, Viewer + u':' + WrongPassword,
                                       Operator + u':' + EscapedPassword})
        texts.append(QString::fromLatin1(credentials.toUtf8().toBase64()));
    return texts;
}

// nginx (Basic, over http or TLS) or Apache httpd (Digest) in front of the camera.
class ProxyServer
{
public:
    bool start(const QString &kind, const CertificateFiles &certificate, quint16 cameraPort)
    {
        const QMap<QString, QString> passwords{{Viewer, RightPassword}, {Operator, EscapedPassword}};
        if (kind == Apache) {
            apache = std::make_unique<ApacheServer>();
            return apache->start(cameraPort, passwords);
        }
        nginx = std::make_unique<NginxServer>();
        return nginx->start(cameraPort, passwords, certificate);
    }
    quint16 port() const { return apache ? apache->port() : nginx->port(); }
    QString error() const { return apache ? apache->error() : nginx->error(); }

    // Each request logged as "STATUS USER", "-" for no credentials; a request
    // for anything but the stream shows its request line too.
    QStringList requests() const
    {
        QStringList texts;
        for (const LoggedRequest &request : apache ? apache->requests() : nginx->requests()) {
            QString text = QStringLiteral("%1 %2").arg(request.status).arg(request.user.isEmpty() ? QStringLiteral("-") : request.user);
            if (request.requestLine != StreamRequestLine)
                text += QStringLiteral(" (%1)").arg(request.requestLine);
            texts.append(text);
        }
        return texts;
    }

private:
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<ApacheServer> apache;
};

// The window, with the status texts it shows logged.
class Window : public WindowDriver
{
public:
    // Types the address into the address field, key by key.
    void typeAddress(const QString &address)
    {
        auto *field = window.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
        QVERIFY(field);
        field->clear();
        QTest::keyClicks(field, address);
        QCOMPARE(field->text(), address);
    }

    StatusLog log;
};

} // namespace

// The window fetches camsim's stream through real web servers on 127.0.0.1
// that ask for a password, over http and https.
class tst_WebServers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void throughServer_data();
    void throughServer();

private:
    TestCertificates certificates;
    QString certificatesError;
};

void tst_WebServers::initTestCase()
{
    testHandler = qInstallMessageHandler(captureMessage);

    if (!QSslSocket::supportsSsl())
        certificatesError = QStringLiteral("Qt has no TLS backend here");
    else if (!certificates.create())
        certificatesError = certificates.error();
    if (!certificatesError.isEmpty())
        return;
    // Trusted for this run only. Qt 6.4's OpenSSL backend reads neither
    // SSL_CERT_FILE nor SSL_CERT_DIR, so the authority goes into the default
    // configuration, which every request of the program starts from.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QVERIFY(configuration.addCaCertificates(certificates.authorityFile()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void tst_WebServers::init()
{
    QMutexLocker locker(&capturedLock);
    captured.clear();
}

void tst_WebServers::throughServer_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("certificate"); // empty: plain http
    QTest::addColumn<QString>("userInfo");    // in front of "@" in the URL; empty: no credentials
    QTest::addColumn<bool>("picture");        // false: ends with "socket error!"
    QTest::addColumn<QStringList>("requests"); // as the server logged them
    QTest::addColumn<QString>("warning");      // a pattern one message matches; empty: none

    const QString right = Viewer + u':' + RightPassword;
    const QString escaped = Operator + u':' + EscapedPasswordTyped;
    const QString wrong = Viewer + u':' + WrongPassword;
    const QStringList viewerIn{"401 -", "200 viewer"};
    const QStringList operatorIn{"401 -", "200 operator"};
    const QStringList viewerRefused{"401 -", "401 viewer"};
    const QStringList askedOnce{"401 -"};
    const QString refusedWarning = QStringLiteral("127\\.0\\.0\\.1:\\d+.*HTTP 401");

    for (const QString &server : {Nginx, Apache}) {
        const QString scheme = server == Nginx ? QStringLiteral("Basic") : QStringLiteral("Digest");
        const QString row = server + u' ' + scheme + QStringLiteral(", ");
        QTest::addRow("%s", qPrintable(row + "right password"))
            << server << QString() << right << true << viewerIn << QString();
        QTest::addRow("%s", qPrintable(row + "percent-escaped password"))
            << server << QString() << escaped << true << operatorIn << QString();
        QTest::addRow("%s", qPrintable(row + "wrong password"))
            << server << QString() << wrong << false << viewerRefused << refusedWarning;
        QTest::addRow("%s", qPrintable(row + "no credentials"))
            << server << QString() << QString() << false << askedOnce << refusedWarning;
    }
    QTest::newRow("nginx https Basic, right password")
        << Nginx << Trusted << right << true << viewerIn << QString();
    QTest::newRow("nginx https Basic, wrong password")
        << Nginx << Trusted << wrong << false << viewerRefused << refusedWarning;
    QTest::newRow("nginx https, self-signed certificate")
        << Nginx << SelfSigned << right << false << QStringList() << QStringLiteral("TLS: .*self-signed");
    QTest::newRow("nginx https, certificate for another host")
        << Nginx << OtherHost << right << false << QStringList()
        << QStringLiteral("TLS: .*host name did not match");
}

// One press of 连接 with the URL typed: the stamped pictures of the stream,
// or "socket error!" within a few seconds after at most one answered
// challenge. No password ever reaches the debug output.
void tst_WebServers::throughServer()
{
    QFETCH(QString, server);
    QFETCH(QString, certificate);
    QFETCH(QString, userInfo);
    QFETCH(bool, picture);
    QFETCH(QStringList, requests);
    QFETCH(QString, warning);

    CertificateFiles certificateFiles;
    if (!certificate.isEmpty()) {
        if (!certificatesError.isEmpty())
            CANNOT_RUN(QStringLiteral("no certificates: ") + certificatesError);
        certificateFiles = certificate == Trusted      ? certificates.trusted()
                           : certificate == SelfSigned ? certificates.selfSigned()
                                                       : certificates.otherHost();
    }
    SimulatedCamera camera;
    QVERIFY2(camera.start({"--mode", "http", "--fps", "20"}), qPrintable(camera.error()));
    ProxyServer proxy;
    if (!proxy.start(server, certificateFiles, camera.port()))
        CANNOT_RUN(proxy.error());

    const QString url = (certificate.isEmpty() ? QStringLiteral("http://") : QStringLiteral("https://"))
                        + (userInfo.isEmpty() ? QString() : userInfo + u'@')
                        + QStringLiteral("127.0.0.1:%1").arg(proxy.port()) + StreamPath;
    Window viewer;
    // The URL's own port counts; nothing listens on the port field's.
    viewer.setPort(closedPort());
    viewer.typeAddress(url);
    const QTime since = QTime::currentTime();
    viewer.click("connect");

    if (picture) {
        QList<int> shown;
        int unstamped = 0;
        // Until enough pictures, or an error that ends the stream.
        const bool ended = QTest::qWaitFor([&] {
            const QImage image = viewer.picture().toImage();
            const int number = readFrameNumber(image);
            if (number >= 1 && (shown.isEmpty() || shown.last() != number)) {
                shown.append(number);
                if (!hasTimeStamp(image, since, QTime::currentTime()))
                    ++unstamped;
            }
            return shown.size() >= FramesToWatch || viewer.status() == u"socket error!";
        }, StreamTimeoutMs);
        QVERIFY2(ended && shown.size() >= FramesToWatch, qPrintable(QStringLiteral("shown: %1; status: %2").arg(listed(shown), viewer.status())));
        QVERIFY2(std::is_sorted(shown.cbegin(), shown.cend()), qPrintable(listed(shown)));
        QCOMPARE(unstamped, 0);
        QCOMPARE(viewer.log.texts(), QStringList{"connecting..."});
        viewer.click("stop");
        QCOMPARE(viewer.status(), "stoped");
    } else {
        QTRY_COMPARE(viewer.status(), "socket error!");
        QVERIFY(viewer.picture().isNull());
        QCOMPARE(viewer.log.texts(), (QStringList{"connecting...", "socket error!"}));
    }
    // A stream is logged once the server has seen the viewer go.
    QTRY_COMPARE(proxy.requests(), requests);

    const QStringList messages = capturedMessages();
    if (!warning.isEmpty()) {
        const QRegularExpression pattern(warning);
        QVERIFY2(std::any_of(messages.cbegin(), messages.cend(),
                             [&](const QString &message) { return pattern.match(message).hasMatch(); }),
                 qPrintable(QStringLiteral("no message matches \"%1\"; there were: %2")
                                .arg(warning, messages.join(QStringLiteral(" | ")))));
    }
    for (const QString &message : messages) {
        for (const QString &secret : secrets())
            QVERIFY2(!message.contains(secret), qPrintable(QStringLiteral("a password in: ") + message));
    }
}

QTEST_MAIN(tst_WebServers)
#include "tst_webservers.moc"
