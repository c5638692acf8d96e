// SPDX-License-Identifier: MIT
#include <QCompleter>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <unistd.h>

#include "stream/onvif/onvifdiscovery.h"
#include "stream/onvif/onvifreplies.h"
#include "stream/onvif/onvifrequests.h"
#include "stream/onvif/onvifstreamfinder.h"
#include "stream/onvif/xmlelement.h"
#include "testsupport.h"

namespace {

// Tests the ONVIF client's reply parsers, its stream finder and its WS-Discovery. The inputs are
// fixed bytes, a simulated camera, scripted and misbehaving TCP servers, and raw UDP answers.
// Table-driven slots fetch a row, build a reply or start a server, run an OnvifStreamFinder and
// wait until Outcome's spies see found or failed. CapturedWarnings replaces the message handler
// for a test's span, so each test can count the warning lines the finder logs and check that the
// password never appears in them. Discovery needs multicast on loopback, so
// IN_OWN_NETWORK_NAMESPACE reruns the current test function in a child process inside a fresh
// network namespace and passes on the child's result.
const QString User = QStringLiteral("admin");
// Holds ':' and '@', which separate the parts of a URL's user information; the log checks search
// each warning line for this whole string.
const QString Password = QStringLiteral("s3cret:@word");
// The stream URI the simulated camera is told to report through --onvif-stream-uri; streamFound
// expects it back unless a row gives another one.
const QString SubUri = QStringLiteral("rtsp://127.0.0.1:8554/sub");
// Set in the child that runs a test again in a network namespace of its own.
const char NamespaceVariable[] = "MONITOR_TEST_OWN_NETWORK";
// Two minutes for one whole child run, several times the 10 s and 20 s waits a single test makes.
constexpr int NamespaceRunTimeoutMs = 120000;
// One second per call, so the drip and silence rows fail on a timeout long before the tests' 20 s
// wait ends.
constexpr int ShortCallTimeoutMs = 1000;

// Arguments for a simulated camera in ONVIF mode with discovery off and a fixed stream URI; any
// extra options are appended after these defaults.
QStringList onvifCamera(const QStringList &more = {})
{
    return QStringList{QStringLiteral("--mode"), QStringLiteral("onvif"), QStringLiteral("--discovery-interface"),
                       QStringLiteral("none"), QStringLiteral("--onvif-stream-uri"), SubUri}
        + more;
}

// Makes the camera demand User and Password; any further options are appended after them.
QStringList withPassword(const QStringList &more = {})
{
    return QStringList{QStringLiteral("--user"), User, QStringLiteral("--password"), Password} + more;
}

// The debug output's lines while it lives, kept from the test log.
class CapturedWarnings
{
public:
    // Clears the shared list first, so lines from an earlier test are not counted. The handler is
    // a captureless lambda because only such a lambda converts to the plain function pointer
    // QtMessageHandler. That is also why the list lives in a static function and not in a member.
    CapturedWarnings()
    {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            // Only warnings are kept; every other message type is dropped and is not passed on to
            // the previous handler while this object lives.
            if (type == QtWarningMsg)
                lines().append(text);
        });
    }
    // Puts back the handler that was active before construction, so capture ends with the object's
    // scope; lines() keeps its content until the next instance is constructed.
    ~CapturedWarnings() { qInstallMessageHandler(previous); }
    // One list shared by every instance, still readable after the capturing object is gone.
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler previous;
};

// What a finder reports, and how often.
struct Outcome
{
    // The spies are attached before any test calls find(), so every later emission is recorded.
    // found carries the URL, user, password and profile in that order, as the accessors below read
    // them.
    explicit Outcome(OnvifStreamFinder &finder)
        : found(&finder, &OnvifStreamFinder::found),
          failed(&finder, &OnvifStreamFinder::failed)
    {
    }
    // True once either signal has fired at least once; the tests use it as their QTRY condition.
    bool ended() const { return found.count() + failed.count() > 0; }
    // value(0) on an empty spy yields an empty list, and value(0) on that yields an invalid
    // QVariant, so these accessors read as empty when nothing was reported instead of failing.
    QUrl url() const { return found.value(0).value(0).toUrl(); }
    QString user() const { return found.value(0).value(1).toString(); }
    QString password() const { return found.value(0).value(2).toString(); }
    QString profile() const { return found.value(0).value(3).toString(); }
    // First argument of the first failed emission: the cause text the tests match with startsWith.
    QString cause() const { return failed.value(0).value(0).toString(); }

    QSignalSpy found;
    QSignalSpy failed;
};

// A server that answers every connection with the same bytes, in pieces,
// or with none: the hostile camera.
class HostileServer : public QTcpServer
{
public:
    // Once answers and closes; Endless keeps adding data without end; Drip adds one byte every 100
    // ms; Silent reads and never answers.
    enum class Way { Once, Endless, Drip, Silent };

    // Each accepted socket gets its own readyRead and disconnect handlers, and deletes itself once
    // the peer disconnects.
    HostileServer(const QByteArray &reply, Way way)
        : reply(reply),
          way(way)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes every pending connection in one slot call, because several can queue before
            // the slot runs.
            while (QTcpSocket *client = nextPendingConnection()) {
                ++connections;
                connect(client, &QTcpSocket::readyRead, client, [this, client] { answer(client); });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    // Accepted connections so far; hostileCamera compares this count against the row's bound.
    int connections = 0;

private:
    void answer(QTcpSocket *client)
    {
        // Drains the request so its bytes don't pile up; readyRead fires again for each later
        // piece, and the answered flag below ignores those.
        client->readAll();
        // The flag is stored on the socket itself, so each connection is answered at most once
        // however often readyRead fires.
        if (client->property("answered").toBool() || way == Way::Silent)
            return;
        client->setProperty("answered", true);
        if (way == Way::Once) {
            client->write(reply);
            client->disconnectFromHost();
            return;
        }
        client->write(reply);
        // The timer is a child of the socket, so it stops and is freed when the socket is deleted
        // on disconnect.
        auto *timer = new QTimer(client);
        connect(timer, &QTimer::timeout, client, [this, client] {
            // The endless reply keeps a few blocks in flight, the drip one byte.
            if (way == Way::Drip)
                client->write(" ");
            else if (client->bytesToWrite() < 1024 * 1024)
                client->write(QByteArray(64 * 1024, ' '));
        });
        // Endless ticks every 1 ms and adds 64 KiB only while less than 1 MiB waits to be written,
        // so the send buffer stays bounded while the client sees data without end. Drip ticks
        // every 100 ms with a single byte.
        timer->start(way == Way::Drip ? 100 : 1);
    }

    // The same bytes go to every connection.
    QByteArray reply;
    Way way;
};

// Without Content-Length, the Connection: close header means the body ends only when the server
// closes, so Endless and Drip leave the client no size to wait for. Example: a body "abc" with
// withLength gives "Content-Length: 3".
QByteArray httpOk(const QByteArray &body, bool withLength = true)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
        + (withLength ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n" : QByteArray())
        + "Connection: close\r\n\r\n" + body;
}

// Wraps a body in OnvifRequests' own envelope with an empty header, so test replies use the
// envelope the client itself builds.
QByteArray soap(const QByteArray &body)
{
    return OnvifRequests::envelope(QByteArray(), body);
}

// A WS-Discovery body in an envelope.
QByteArray discoverySoap(const QByteArray &body)
{
    // Declares the d and a prefixes on ProbeMatches, so match bodies built by the tests can use
    // them without declaring them again.
    return soap("<d:ProbeMatches xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
                "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">" + body + "</d:ProbeMatches>");
}

// The envelope without its XML declaration, for a document that brings its own.
QByteArray withoutDeclaration(const QByteArray &document)
{
    // Keeps everything from "<s:Envelope" on, so a test can put its own declaration and DOCTYPE in
    // front.
    return document.mid(document.indexOf("<s:Envelope"));
}

// nested(2) gives "<a><a></a></a>" in the envelope's body; the depth counts only these elements,
// and the envelope adds levels of its own.
QByteArray nested(int depth)
{
    return soap(QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth));
}

// Audio-only profiles (tokens audio0, audio1, and so on) come first and have no video encoder, so
// the video profile for sizes[i] sits at index withoutVideo + i. Every video profile has a
// 4000x3000 source but takes its encoder resolution from sizes, so rows that expect a choice by
// size test the encoder resolution.
QByteArray profilesReply(const QList<QSize> &sizes, int withoutVideo = 0)
{
    QByteArray body = "<trt:GetProfilesResponse>";
    for (int index = 0; index < withoutVideo; ++index)
        body += "<trt:Profiles token=\"audio" + QByteArray::number(index) + "\"><tt:Name>audio</tt:Name></trt:Profiles>";
    for (int index = 0; index < sizes.size(); ++index) {
        body += "<trt:Profiles token=\"p" + QByteArray::number(index) + "\"><tt:Name>profile "
            + QByteArray::number(index) + "</tt:Name><tt:VideoSourceConfiguration><tt:Bounds width=\"4000\" "
            "height=\"3000\"/></tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration><tt:Encoding>H264"
            "</tt:Encoding><tt:Resolution><tt:Width>" + QByteArray::number(sizes[index].width())
            + "</tt:Width><tt:Height>" + QByteArray::number(sizes[index].height())
            + "</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>";
    }
    return soap(body + "</trt:GetProfilesResponse>");
}

// A device whose replies a test writes: each SOAP operation, found by its
// name in the request, gets the body given for it (an empty one: an
// ActionNotSupported fault). Counts the requests it gets.
class ScriptedCamera : public QTcpServer
{
public:
    ScriptedCamera()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = nextPendingConnection()) {
                connect(client, &QTcpSocket::readyRead, client, [this, client] { answer(client); });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    // Keyed by operation name without prefix, for example "GetProfiles"; a missing or empty body
    // gets the ActionNotSupported fault.
    QHash<QByteArray, QByteArray> bodies;
    QStringList asked; // "operation path" of each request

private:
    void answer(QTcpSocket *client)
    {
        // One request can arrive across several readyRead signals, so the pieces are gathered in a
        // socket property until the header end and the whole body are there.
        QByteArray request = client->property("request").toByteArray() + client->readAll();
        client->setProperty("request", request);
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        // Searched in a lowered copy so any capitalisation matches; lowering ASCII keeps every
        // length, so the position also holds in the original.
        const qsizetype lengthAt = request.toLower().indexOf("content-length:");
        if (headerEnd < 0 || lengthAt < 0)
            return;
        // 15 is the length of "content-length:", and the value runs to the next '\r'. Example:
        // "Content-Length: 512\r" yields " 512", which trims to 512.
        const qsizetype length = request.mid(lengthAt + 15, request.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toLongLong();
        // Waits for more data until the header, the 4-byte blank line and all of the body's bytes
        // are in.
        if (request.size() < headerEnd + 4 + length)
            return;
        const QByteArray body = request.mid(headerEnd + 4);
        // Skips the 9 characters of "<s:Body><", cuts the element name at the first '/' and then
        // at the first '>', and keeps what follows the last ':'. Example:
        // "<s:Body><trt:GetProfiles/></s:Body>" yields "GetProfiles".
        const QByteArray operation = body.mid(body.indexOf("<s:Body><") + 9).split('/').first().split('>').first().split(':').last();
        // The second space-separated field of the request line is the path, so "POST /media
        // HTTP/1.1" is recorded as "GetProfiles /media".
        asked.append(QString::fromLatin1(operation + ' ' + request.split(' ').value(1)));
        const QByteArray reply = bodies.value(operation).isEmpty()
            ? soap("<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>ter:ActionNotSupported"
                   "</s:Value></s:Subcode></s:Code></s:Fault>")
            : soap(bodies.value(operation));
        // One reply per connection, then the connection closes, so a client needs a new connection
        // for its next call.
        client->write(httpOk(reply));
        client->disconnectFromHost();
    }
};

// The address may carry %1 or %2 placeholders that servicesAsked fills in; an empty address gives
// an empty XAddr.
QByteArray capabilitiesWithMedia(const QString &address)
{
    return "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>" + address.toUtf8()
        + "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>";
}

// Only a service listed under the media namespace carries the address here.
QByteArray servicesWithMedia(const QString &address)
{
    return "<tds:GetServicesResponse><tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl"
           "</tds:Namespace><tds:XAddr>" + address.toUtf8() + "</tds:XAddr></tds:Service></tds:GetServicesResponse>";
}

// HD comes first and CIF second; the servicesAsked rows expect CIF, so the choice is not simply
// the first profile.
const QByteArray TwoProfiles =
    "<trt:GetProfilesResponse><trt:Profiles token=\"hd\"><tt:Name>HD</tt:Name><tt:VideoEncoderConfiguration>"
    "<tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution>"
    "</tt:VideoEncoderConfiguration></trt:Profiles><trt:Profiles token=\"cif\"><tt:Name>CIF</tt:Name>"
    "<tt:VideoEncoderConfiguration><tt:Resolution><tt:Width>352</tt:Width><tt:Height>288</tt:Height>"
    "</tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles></trt:GetProfilesResponse>";

// The body servicesAsked gives for GetStreamUri; the finder reports its choice by profile name.
const QByteArray CifStream =
    "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://127.0.0.1/cif</tt:Uri></trt:MediaUri>"
    "</trt:GetStreamUriResponse>";

// Set only in the child that runInOwnNetwork starts, so the macro reruns a test at most one level
// deep.
bool insideOwnNetwork()
{
    return qEnvironmentVariableIsSet(NamespaceVariable);
}

// Runs the current test function (and row) again in a child of this
// program inside a network namespace of its own: loopback up, with
// multicast and a route for 239.0.0.0/8, and no other interface.
CommandResult runInOwnNetwork()
{
    // Builds "function" or "function:tag", the form QtTest accepts on its command line for running
    // one function and one data row, for example "profileChoice:sub over main".
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += u':' + QString::fromLatin1(QTest::currentDataTag());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Marks the child, so that it runs the test body instead of spawning another child.
    environment.insert(QString::fromLatin1(NamespaceVariable), QStringLiteral("1"));
    // As root, -n alone makes the new network namespace; otherwise -r also maps the user to root
    // in a new user namespace, so that ip may configure the interface.
    const QString unshareOptions = geteuid() == 0 ? QStringLiteral("-n") : QStringLiteral("-rn");
    // sh runs the setup and then exec "$@" replaces itself with this test program. The second "sh"
    // fills $0, so the program path becomes $1. -platform offscreen lets the child start without a
    // display.
    return runCommand(QStringLiteral("unshare"),
                      {unshareOptions, QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("ip link set lo up multicast on && ip route add 239.0.0.0/8 dev lo "
                                      "&& exec \"$@\""),
                       QStringLiteral("sh"), QCoreApplication::applicationFilePath(),
                       QStringLiteral("-platform"), QStringLiteral("offscreen"), function},
                      NamespaceRunTimeoutMs, environment);
}

} // namespace

// Outside its own network namespace, the test runs itself there and stops
// with the child's verdict.
#define IN_OWN_NETWORK_NAMESPACE()                                                                  \
    do {                                                                                            \
        if (!insideOwnNetwork()) {                                                                  \
            REQUIRE_PROGRAM("unshare");                                                             \
            REQUIRE_PROGRAM("ip");                                                                  \
            const CommandResult probe = runCommand(QStringLiteral("unshare"),                       \
                {geteuid() == 0 ? QStringLiteral("-n") : QStringLiteral("-rn"), QStringLiteral("true")}); \
            if (!probe.succeeded())                                                                 \
                CANNOT_RUN(QStringLiteral("no network namespace: ") + probe.describe());            \
            const CommandResult child = runInOwnNetwork();                                          \
            QVERIFY2(child.succeeded(), qPrintable(child.describe()));                              \
            return;                                                                                 \
        }                                                                                           \
    } while (false)

// Test slots in three groups: parsing of fixed replies, the finder against simulated, scripted and
// hostile servers, and discovery inside an isolated network. Each _data slot feeds rows to the
// slot of the same name.
class OnvifTest : public QObject
{
    Q_OBJECT

private slots:
    void profileChoice_data();
    void profileChoice();
    void repliesRead_data();
    void repliesRead();
    void hostileReplies_data();
    void hostileReplies();
    void listedAddress_data();
    void listedAddress();

    void streamFound_data();
    void streamFound();
    void streamRefused_data();
    void streamRefused();
    void cameraChecksItsClock();
    void hostileCamera_data();
    void hostileCamera();
    void cameraAway_data();
    void cameraAway();
    void servicesAsked_data();
    void servicesAsked();

    // This slot and the two after it run their bodies in a child network namespace through
    // IN_OWN_NETWORK_NAMESPACE.
    void camerasDiscovered();
    void discoveryFlooded();
    void onvifUtilReadsTheCamera();
};

// The rows agree with picking the smallest size at least 320 wide and 240 high, or the largest
// size when none qualifies; profiles without video are never picked.
void OnvifTest::profileChoice_data()
{
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<int>("withoutVideo");
    QTest::addColumn<int>("chosen"); // index into sizes; -1: none

    QTest::newRow("sub over main") << QList<QSize>{{1920, 1080}, {640, 480}} << 0 << 1;
    QTest::newRow("sub listed first") << QList<QSize>{{352, 288}, {2560, 1440}} << 0 << 0;
    QTest::newRow("exactly 320x240") << QList<QSize>{{640, 480}, {320, 240}, {1280, 720}} << 0 << 1;
    QTest::newRow("only a main") << QList<QSize>{{1920, 1080}} << 0 << 0;
    // 160x120 and 176x144 both fall short, so the larger one, index 1, is expected.
    QTest::newRow("all smaller: the largest") << QList<QSize>{{160, 120}, {176, 144}} << 0 << 1;
    // 320x180 is wide enough but under 240 high, so 640x360 is expected in its place.
    QTest::newRow("wide but too low") << QList<QSize>{{320, 180}, {640, 360}, {1920, 1080}} << 0 << 1;
    QTest::newRow("audio-only profiles skipped") << QList<QSize>{{1280, 720}} << 2 << 0;
    // Two audio profiles and no video: the expected choice is -1.
    QTest::newRow("no video at all") << QList<QSize>{} << 2 << -1;
    QTest::newRow("no profile") << QList<QSize>{} << 0 << -1;
}

void OnvifTest::profileChoice()
{
    QFETCH(QList<QSize>, sizes);
    QFETCH(int, withoutVideo);
    QFETCH(int, chosen);

    // Every profile must come back, audio ones included, hence the count check.
    const QList<OnvifReplies::Profile> profiles = OnvifReplies::profiles(profilesReply(sizes, withoutVideo));
    QCOMPARE(profiles.size(), sizes.size() + withoutVideo);
    const int index = OnvifReplies::chooseProfile(profiles);
    // Maps the chosen index back into sizes by removing the audio profiles in front. Example: one
    // video profile after two audio ones is chosen at index 2, and 2 - 2 gives 0.
    QCOMPARE(index < 0 ? -1 : index - withoutVideo, chosen);
    if (chosen >= 0)
        QCOMPARE(profiles[index].resolution, sizes[chosen]);
}

// what selects the parser; expected is the flattened result, and an empty string means nothing was
// read.
void OnvifTest::repliesRead_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("expected");

    // The name scope's %20 is expected to come back decoded, and both device addresses are
    // expected to be kept, the IPv6 one included.
    QTest::newRow("probe match, two XAddrs, escaped name")
        << QByteArray("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:w=\"x\" xmlns:d=\"y\">"
                      "<e:Body><d:ProbeMatches><d:ProbeMatch><w:EndpointReference><w:Address>urn:uuid:1"
                      "</w:Address></w:EndpointReference><d:Scopes> onvif://www.onvif.org/type/video_encoder\n"
                      "onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/hardware/DS-2CD2043 "
                      "</d:Scopes><d:XAddrs>http://192.168.1.64/onvif/device_service "
                      "http://[fe80::1]/onvif/device_service</d:XAddrs></d:ProbeMatch></d:ProbeMatches>"
                      "</e:Body></e:Envelope>")
        << "probe" << "urn:uuid:1|Front Door|DS-2CD2043|http://192.168.1.64/onvif/device_service "
                      "http://[fe80::1]/onvif/device_service";
    // A blank XAddrs and addresses that are not http both leave their match out, so nothing is
    // listed.
    QTest::newRow("probe match without XAddrs is no camera")
        << discoverySoap("<d:ProbeMatch><d:Scopes>onvif://www.onvif.org/name/x</d:Scopes><d:XAddrs> </d:XAddrs>"
                         "</d:ProbeMatch><d:ProbeMatch><d:XAddrs>ftp://h/ file:///etc</d:XAddrs></d:ProbeMatch>")
        << "probe" << "";
    // The innermost subcode is expected without its ter: prefix, and the reason is taken from the
    // Text element.
    QTest::newRow("SOAP 1.2 fault with nested subcodes")
        << soap("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:InvalidArgVal</s:Value>"
                "<s:Subcode><s:Value>ter:NoProfile</s:Value></s:Subcode></s:Subcode></s:Code><s:Reason>"
                "<s:Text xml:lang=\"en\">No such profile</s:Text></s:Reason></s:Fault>")
        << "fault" << "NoProfile|No such profile";
    // In SOAP 1.1 the code comes from faultcode, again without its prefix.
    QTest::newRow("SOAP 1.1 fault")
        << QByteArray("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
                      "<faultstring>Authentication failed</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
                      "</SOAP-ENV:Envelope>")
        << "fault" << "Client|Authentication failed";
    // The UTC date and time fields combine into one ISO instant.
    QTest::newRow("camera time")
        << soap("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Time><tt:Hour>23"
                "</tt:Hour><tt:Minute>59</tt:Minute><tt:Second>58</tt:Second></tt:Time><tt:Date><tt:Year>2026"
                "</tt:Year><tt:Month>12</tt:Month><tt:Day>31</tt:Day></tt:Date></tt:UTCDateTime>"
                "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")
        << "time" << "2026-12-31T23:59:58Z";
    // Hour 25 and month 13 make no valid time, so nothing is read.
    QTest::newRow("camera time out of range")
        << soap("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Time><tt:Hour>25"
                "</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time><tt:Date><tt:Year>2026"
                "</tt:Year><tt:Month>13</tt:Month><tt:Day>1</tt:Day></tt:Date></tt:UTCDateTime>"
                "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")
        << "time" << "";
    // Only the Media XAddr is taken; the Device XAddr is passed over.
    QTest::newRow("media from capabilities")
        << soap("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>http://h/device</tt:XAddr>"
                "</tt:Device><tt:Media><tt:XAddr>http://h:81/media</tt:XAddr></tt:Media></tds:Capabilities>"
                "</tds:GetCapabilitiesResponse>")
        << "capabilities" << "http://h:81/media";
    QTest::newRow("media from services")
        << soap("<tds:GetServicesResponse><tds:Service><tds:Namespace>http://www.onvif.org/ver10/device/wsdl"
                "</tds:Namespace><tds:XAddr>http://h/device</tds:XAddr></tds:Service><tds:Service><tds:Namespace>"
                "http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>http://h/media</tds:XAddr>"
                "</tds:Service></tds:GetServicesResponse>")
        << "services" << "http://h/media";
    // The media address must be an http URL; a file URL reads as empty.
    QTest::newRow("media address that is no http URL")
        << soap("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>file:///etc/passwd"
                "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>")
        << "capabilities" << "";
    // The &amp; entity comes back as a plain '&'.
    QTest::newRow("stream URI")
        << soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.0.0.5:554/Streaming/Channels/102"
                "?transportmode=unicast&amp;profile=Profile_2</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>")
        << "stream" << "rtsp://10.0.0.5:554/Streaming/Channels/102?transportmode=unicast&profile=Profile_2";
    // Only rtsp URLs are read as stream URIs.
    QTest::newRow("stream URI that is no rtsp URL")
        << soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>http://10.0.0.5/video</tt:Uri></trt:MediaUri>"
                "</trt:GetStreamUriResponse>")
        << "stream" << "";
}

void OnvifTest::repliesRead()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, what);
    QFETCH(QString, expected);

    QString read;
    if (what == u"probe") {
        QStringList cameras;
        // Each match becomes "endpoint|name|model|addresses", with addresses joined by spaces and
        // matches by newlines, so an empty list gives "".
        for (const OnvifReplies::ProbeMatch &match : OnvifReplies::probeMatches(reply)) {
            QStringList addresses;
            for (const QUrl &url : match.deviceAddresses)
                addresses.append(url.toString());
            cameras.append(QStringList{match.endpoint, match.name, match.model, addresses.join(u' ')}.join(u'|'));
        }
        read = cameras.join(u'\n');
    } else if (what == u"fault") {
        const std::optional<OnvifReplies::Fault> fault = OnvifReplies::fault(reply);
        // code|reason, or empty when the reply holds no fault.
        read = fault ? fault->code + u'|' + fault->reason : QString();
    } else if (what == u"time") {
        const std::optional<QDateTime> time = OnvifReplies::cameraTime(reply);
        read = time ? time->toString(Qt::ISODate) : QString();
    } else if (what == u"capabilities") {
        read = OnvifReplies::mediaAddressFromCapabilities(reply).toString();
    } else if (what == u"services") {
        read = OnvifReplies::mediaAddressFromServices(reply).toString();
    } else {
        // The remaining rows, whose what is "stream".
        read = OnvifReplies::streamUri(reply).toString();
    }
    QCOMPARE(read, expected);
}

void OnvifTest::hostileReplies_data()
{
    QTest::addColumn<QByteArray>("reply");

    const QByteArray stream = "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://h/s</tt:Uri></trt:MediaUri>"
                              "</trt:GetStreamUriResponse>";
    // 100000 levels of <a>, inside the envelope's own elements.
    QTest::newRow("deep") << nested(100000);
    // MaxDepth levels of <a>, wrapped by the envelope and body elements, put the stream URI deeper
    // than XmlElement::MaxDepth.
    QTest::newRow("just too deep")
        << soap(QByteArray("<a>").repeated(XmlElement::MaxDepth) + stream + QByteArray("</a>").repeated(XmlElement::MaxDepth));
    // 300 * 1024 = 307200 bytes of padding follow a well-formed stream reply.
    QTest::newRow("huge") << soap(stream + QByteArray("<pad>").append(QByteArray(300 * 1024, 'x')).append("</pad>"));
    // MaxElements empty elements plus the envelope's own elements exceed XmlElement::MaxElements.
    QTest::newRow("too many elements") << soap(stream + QByteArray("<i/>").repeated(XmlElement::MaxElements));
    // Dropping the last 20 bytes leaves closing tags unmatched.
    QTest::newRow("cut off") << soap(stream).chopped(20);
    QTest::newRow("two roots") << soap(stream) + soap(stream);
    // a is 10 characters, b is ten a's (100), c is ten b's (1000). The DOCTYPE must come before
    // the envelope, so soap()'s declaration is removed.
    QTest::newRow("entity expansion")
        << "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;"
           "&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        + withoutDeclaration(soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://h/&c;</tt:Uri></trt:MediaUri>"
               "</trt:GetStreamUriResponse>"));
    // An entity that names a local file.
    QTest::newRow("external entity")
        << "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        + withoutDeclaration(soap("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://h/&e;</tt:Uri></trt:MediaUri>"
               "</trt:GetStreamUriResponse>"));
    // The right body inside HTML; without a SOAP envelope, the rows expect no stream URI.
    QTest::newRow("no envelope") << QByteArray("<html><body>" + stream + "</body></html>");
    // The explicit length 6 keeps the NUL byte, where the constructor would otherwise stop reading
    // the C string.
    QTest::newRow("binary") << QByteArray("\x00\xFF<\x01>\xFE", 6);
}

// Hostile replies give nothing, whatever part of them looks right.
void OnvifTest::hostileReplies()
{
    QFETCH(QByteArray, reply);

    // isSoapEnvelope rejects every row, and every parser gives its empty result for the same
    // bytes.
    QVERIFY(!OnvifReplies::isSoapEnvelope(reply));
    QVERIFY(OnvifReplies::streamUri(reply).isEmpty());
    QVERIFY(OnvifReplies::profiles(reply).isEmpty());
    QVERIFY(OnvifReplies::probeMatches(reply).isEmpty());
    QVERIFY(!OnvifReplies::fault(reply));
    QVERIFY(!OnvifReplies::cameraTime(reply));
}

void OnvifTest::listedAddress_data()
{
    QTest::addColumn<QString>("deviceAddress");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("listed");

    // The host is taken from the address the answer came from, and the port from the device
    // address.
    QTest::newRow("as given") << "http://192.168.1.64:8000/onvif/device_service" << "192.168.1.64"
                              << "onvif://192.168.1.64:8000";
    // Port 80 is HTTP's default, so it is left out.
    QTest::newRow("port 80 left out") << "http://192.168.1.64:80/onvif/device_service" << "192.168.1.64"
                                      << "onvif://192.168.1.64";
    QTest::newRow("0.0.0.0") << "http://0.0.0.0:8000/onvif/device_service" << "192.168.1.70"
                             << "onvif://192.168.1.70:8000";
    // Even a real host in the device address gives way to the sender's address.
    QTest::newRow("no port") << "http://10.1.1.1/onvif/device_service" << "192.168.1.70"
                             << "onvif://192.168.1.70";
    // The IPv4-mapped sender is written as plain IPv4.
    QTest::newRow("sender as IPv4-mapped IPv6") << "http://0.0.0.0/onvif/device_service" << "::ffff:192.168.1.70"
                                                << "onvif://192.168.1.70";
}

void OnvifTest::listedAddress()
{
    QFETCH(QString, deviceAddress);
    QFETCH(QString, sender);
    QFETCH(QString, listed);

    QCOMPARE(OnvifDiscovery::cameraAt(QUrl(deviceAddress), QHostAddress(sender)).address(), listed);
}

void OnvifTest::streamFound_data()
{
    QTest::addColumn<QStringList>("cameraOptions");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("url");
    // Whether the finder is expected to pass on the typed user and password along with the URL.
    QTest::addColumn<bool>("withCredentials");

    QTest::newRow("right password") << withPassword() << User << Password << SubUri << true;
    QTest::newRow("no password wanted") << QStringList() << QString() << QString() << SubUri << false;
    // The camera asks for nothing, yet credentials that were given are still passed on with the
    // URL.
    QTest::newRow("no password wanted, one given") << QStringList() << User << Password << SubUri << true;
    // The camera's clock runs 600 s ahead or behind; the finder is still expected to get in, which
    // cameraChecksItsClock shows is not automatic.
    QTest::newRow("clock 10 minutes ahead")
        << withPassword({QStringLiteral("--clock-offset"), QStringLiteral("600")}) << User << Password << SubUri << true;
    QTest::newRow("clock 10 minutes behind")
        << withPassword({QStringLiteral("--clock-offset"), QStringLiteral("-600")}) << User << Password << SubUri << true;
    QTest::newRow("services at 0.0.0.0 without port")
        << withPassword({QStringLiteral("--broken-xaddrs")}) << User << Password << SubUri << true;
    // The stream is on another host, so the credentials are not passed on to it.
    QTest::newRow("stream on another host")
        << withPassword({QStringLiteral("--onvif-stream-uri"), QStringLiteral("rtsp://127.0.0.2:554/sub")})
        << User << Password << "rtsp://127.0.0.2:554/sub" << false;
    // The user information in the camera's URL is stripped, and the typed credentials are not
    // passed on, because the host differs.
    QTest::newRow("stream URL with the camera's own credentials")
        << withPassword({QStringLiteral("--onvif-stream-uri"), QStringLiteral("rtsp://cam:pw@127.0.0.2/sub")})
        << User << Password << "rtsp://127.0.0.2/sub" << false;
    QTest::newRow("stream on 0.0.0.0")
        << withPassword({QStringLiteral("--onvif-stream-uri"), QStringLiteral("rtsp://0.0.0.0:8554/sub")})
        << User << Password << SubUri << true;
}

void OnvifTest::streamFound()
{
    QFETCH(QStringList, cameraOptions);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, url);
    QFETCH(bool, withCredentials);

    SimulatedCamera camera;
    QVERIFY2(camera.start(onvifCamera(cameraOptions)), qPrintable(camera.error()));
    OnvifStreamFinder finder;
    Outcome outcome(finder);
    // Created after the camera has started, so only lines logged during the find are counted.
    const CapturedWarnings warnings;
    finder.find(QStringLiteral("127.0.0.1"), camera.port(), user, password);
    // Keeps the event loop running for up to 20 s until either signal fires.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 20000);

    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.cause()));
    QCOMPARE(outcome.found.count(), 1);
    QCOMPARE(outcome.url().toString(), url);
    QCOMPARE(outcome.profile(), QStringLiteral("SubStream"));
    QCOMPARE(outcome.user(), withCredentials ? user : QString());
    QCOMPARE(outcome.password(), withCredentials ? password : QString());
    // One line names the profile and the URL, never the password.
    QCOMPARE(CapturedWarnings::lines().size(), 1);
    const QString line = CapturedWarnings::lines().constFirst();
    QVERIFY2(line.contains(QStringLiteral("SubStream")) && line.contains(url), qPrintable(line));
    QVERIFY2(!line.contains(Password), qPrintable(line));
    // After reporting, the finder is no longer running.
    QVERIFY(!finder.isRunning());
}

void OnvifTest::streamRefused_data()
{
    QTest::addColumn<QStringList>("cameraOptions");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("cause");

    QTest::newRow("wrong password") << withPassword() << User << QStringLiteral("wrong") << "NotAuthorized";
    QTest::newRow("wrong user") << withPassword() << QStringLiteral("root") << Password << "NotAuthorized";
    // No credentials at all, against a camera that wants them, fail the same way as wrong ones.
    QTest::newRow("no password given") << withPassword() << QString() << QString() << "NotAuthorized";
    // A clock offset does not hide a wrong password: the cause is still NotAuthorized.
    QTest::newRow("clock off, wrong password")
        << withPassword({QStringLiteral("--clock-offset"), QStringLiteral("600")}) << User << QStringLiteral("wrong")
        << "NotAuthorized";
}

void OnvifTest::streamRefused()
{
    QFETCH(QStringList, cameraOptions);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, cause);

    SimulatedCamera camera;
    QVERIFY2(camera.start(onvifCamera(cameraOptions)), qPrintable(camera.error()));
    OnvifStreamFinder finder;
    Outcome outcome(finder);
    const CapturedWarnings warnings;
    finder.find(QStringLiteral("127.0.0.1"), camera.port(), user, password);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 20000);

    QVERIFY(outcome.found.isEmpty());
    QCOMPARE(outcome.failed.count(), 1);
    // A cause starts with the fault code and may carry more text after it.
    QVERIFY2(outcome.cause().startsWith(cause), qPrintable(outcome.cause()));
    QCOMPARE(CapturedWarnings::lines().size(), 1);
    QVERIFY2(CapturedWarnings::lines().constFirst().contains(cause), qPrintable(CapturedWarnings::lines().constFirst()));
    // The warning names the cause but never the password.
    QVERIFY(!CapturedWarnings::lines().constFirst().contains(Password));
}

// The clock rows above have teeth: a token created by this machine's clock
// is refused by a camera whose clock is 10 minutes off.
void OnvifTest::cameraChecksItsClock()
{
    SimulatedCamera camera;
    QVERIFY2(camera.start(onvifCamera(withPassword({QStringLiteral("--clock-offset"), QStringLiteral("600")}))),
             qPrintable(camera.error()));
    QNetworkAccessManager client;
    // Posts one GetProfiles call straight to the camera, without the finder, with a security
    // header created at the given time. It returns the fault code, "accepted", or "no reply" after
    // 10 s.
    const auto post = [&](const QDateTime &created) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/onvif/media_service").arg(camera.port())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/soap+xml"));
        // The unique_ptr frees the reply when the lambda returns.
        std::unique_ptr<QNetworkReply> reply(client.post(
            request, OnvifRequests::envelope(OnvifRequests::securityHeader(User, Password, created),
                                             OnvifRequests::getProfiles())));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(10000))
            return QStringLiteral("no reply");
        const std::optional<OnvifReplies::Fault> fault = OnvifReplies::fault(reply->readAll());
        return fault ? fault->code : QStringLiteral("accepted");
    };
    // The token is dated by this machine's clock while the camera's clock runs 600 s ahead, so it
    // is refused.
    QCOMPARE(post(QDateTime::currentDateTimeUtc()), QStringLiteral("NotAuthorized"));
    // Dated 600 s later, the token matches the camera's clock and is accepted.
    QCOMPARE(post(QDateTime::currentDateTimeUtc().addSecs(600)), QStringLiteral("accepted"));
}

void OnvifTest::hostileCamera_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("connections");

    // Way is stored in the rows as an int and turned back into the enum in the test.
    const auto once = int(HostileServer::Way::Once);
    // No Content-Length and data without end: the finder is expected to stop at a 256 KiB reply
    // limit.
    QTest::newRow("endless reply") << httpOk("<s:Envelope>", false) << int(HostileServer::Way::Endless)
                                   << "reply larger than 256 KiB" << 1;
    // One byte every 100 ms never completes the reply within the 1 s call timeout.
    QTest::newRow("dripping reply") << httpOk("<s:Envelope>", false) << int(HostileServer::Way::Drip) << "timeout" << 1;
    QTest::newRow("silence") << QByteArray() << int(HostileServer::Way::Silent) << "timeout" << 1;
    QTest::newRow("deep") << httpOk(nested(20000)) << once << "not ONVIF" << 1;
    // Cutting 9 bytes leaves the envelope unclosed.
    QTest::newRow("malformed") << httpOk(soap("<tds:GetSystemDateAndTimeResponse>").chopped(9)) << once
                               << "not ONVIF" << 1;
    QTest::newRow("web page") << httpOk("<html><body>Login</body></html>") << once << "not ONVIF" << 1;
    // The cause is expected to name the status code.
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << once
                         << "not ONVIF (HTTP 404)" << 1;
    // Qt's HTTP client sends a request again, three times at most, when
    // the connection ends without a status line.
    QTest::newRow("no HTTP at all") << QByteArray("\xFF\xD8\xFF\xE0 garbage") << once << "" << 4;
}

// A server that is no honest camera costs one attempt, bounded in size and time.
void OnvifTest::hostileCamera()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, way);
    QFETCH(QString, cause);
    QFETCH(int, connections);

    HostileServer server(reply, HostileServer::Way(way));
    QVERIFY(server.listen(QHostAddress::LocalHost));
    OnvifStreamFinder finder;
    // The short timeout keeps the drip and silence rows well inside the 20 s wait.
    finder.setCallTimeout(ShortCallTimeoutMs);
    Outcome outcome(finder);
    const CapturedWarnings warnings;
    finder.find(QStringLiteral("127.0.0.1"), server.serverPort(), User, Password);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 20000);

    QVERIFY(outcome.found.isEmpty());
    QCOMPARE(outcome.failed.count(), 1);
    QVERIFY2(outcome.cause().startsWith(cause), qPrintable(outcome.cause()));
    // At least the one connection the finder opens, and more only as far as the row allows.
    QVERIFY2(server.connections >= 1 && server.connections <= connections,
             qPrintable(QString::number(server.connections)));
    // One warning line for the failed find, whatever its cause.
    QCOMPARE(CapturedWarnings::lines().size(), 1);
}

void OnvifTest::cameraAway_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("listening");

    QTest::newRow("port closed") << "127.0.0.1" << false;
    QTest::newRow("camera stopped") << "127.0.0.1" << true;
    // .invalid is a reserved top-level domain, so the name never resolves.
    QTest::newRow("no such host") << "camera.invalid" << false;
}

// A camera that went away between discovery and connecting: one failure.
void OnvifTest::cameraAway()
{
    QFETCH(QString, host);
    QFETCH(bool, listening);

    // The port used by rows that start nothing, so nothing listens there.
    quint16 port = closedPort();
    // The camera lives only inside this block: it is started and stopped, and its port is kept for
    // the find.
    if (listening) {
        SimulatedCamera camera;
        QVERIFY2(camera.start(onvifCamera()), qPrintable(camera.error()));
        port = camera.port();
        QVERIFY2(camera.stop(), qPrintable(camera.error()));
    }
    OnvifStreamFinder finder;
    finder.setCallTimeout(ShortCallTimeoutMs);
    Outcome outcome(finder);
    const CapturedWarnings warnings;
    // No credentials, so the failure has to come from the connection and not from a login.
    finder.find(host, port);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 20000);
    QVERIFY(outcome.found.isEmpty());
    QCOMPARE(outcome.failed.count(), 1);
    QCOMPARE(CapturedWarnings::lines().size(), 1);
    // Nothing more comes: no second try.
    QTest::qWait(300);
    // Still one failure after 300 ms of waiting.
    QCOMPARE(outcome.failed.count(), 1);
}

void OnvifTest::servicesAsked_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QByteArray>("services");
    QTest::addColumn<QByteArray>("profiles");
    QTest::addColumn<QByteArray>("streamUri");
    QTest::addColumn<QString>("outcome"); // the profile found, or the cause of the failure
    // Each request the scripted camera received, as "operation path", joined by ", ".
    QTest::addColumn<QString>("asked");

    // %1: the port of the scripted camera, %2: the one of a listener on another host.
    const QString media = QStringLiteral("http://127.0.0.1:%1/media");
    // Capabilities names the media service, so GetServices is never asked.
    QTest::newRow("media from capabilities")
        << capabilitiesWithMedia(media) << QByteArray() << TwoProfiles << CifStream << "CIF"
        << "GetSystemDateAndTime /onvif/device_service, GetCapabilities /onvif/device_service, "
           "GetProfiles /media, GetStreamUri /media";
    // The empty capabilities body draws the ActionNotSupported fault, after which GetServices is
    // asked.
    QTest::newRow("media only from services")
        << QByteArray() << servicesWithMedia(media) << TwoProfiles << CifStream << "CIF"
        << "GetSystemDateAndTime /onvif/device_service, GetCapabilities /onvif/device_service, "
           "GetServices /onvif/device_service, GetProfiles /media, GetStreamUri /media";
    QTest::newRow("media on another host is asked here")
        << capabilitiesWithMedia(QStringLiteral("http://127.0.0.2:%2/elsewhere")) << QByteArray() << TwoProfiles
        << CifStream << "CIF"
        << "GetSystemDateAndTime /onvif/device_service, GetCapabilities /onvif/device_service, "
           "GetProfiles /elsewhere, GetStreamUri /elsewhere";
    // Both answers carry an empty media address, so the finder stops after GetServices and never
    // asks for profiles.
    QTest::newRow("no media service")
        << capabilitiesWithMedia(QString()) << servicesWithMedia(QString()) << TwoProfiles << CifStream
        << "no media service"
        << "GetSystemDateAndTime /onvif/device_service, GetCapabilities /onvif/device_service, "
           "GetServices /onvif/device_service";
    // An empty profile list ends the search before GetStreamUri.
    QTest::newRow("no profile")
        << capabilitiesWithMedia(media) << QByteArray() << QByteArray("<trt:GetProfilesResponse/>") << CifStream
        << "no profile"
        << "GetSystemDateAndTime /onvif/device_service, GetCapabilities /onvif/device_service, GetProfiles /media";
    // The empty GetStreamUri body draws the scripted fault, whose code becomes the cause.
    QTest::newRow("no stream URL")
        << capabilitiesWithMedia(media) << QByteArray() << TwoProfiles << QByteArray() << "ActionNotSupported"
        << "GetSystemDateAndTime /onvif/device_service, GetCapabilities /onvif/device_service, "
           "GetProfiles /media, GetStreamUri /media";
}

// The services a camera names are asked in turn, always on the host typed.
void OnvifTest::servicesAsked()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(QByteArray, services);
    QFETCH(QByteArray, profiles);
    QFETCH(QByteArray, streamUri);
    QFETCH(QString, outcome);
    QFETCH(QString, asked);

    QTcpServer elsewhere;
    if (!elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2"))))
        CANNOT_RUN(QStringLiteral("cannot listen on 127.0.0.2: ") + elsewhere.errorString());
    ScriptedCamera camera;
    QVERIFY(camera.listen(QHostAddress::LocalHost));
    // Fills %1 with the scripted camera's port and %2 with the other listener's port; bodies
    // without these placeholders come out unchanged.
    const auto withPorts = [&](const QByteArray &body) {
        return QString::fromUtf8(body).arg(camera.serverPort()).arg(elsewhere.serverPort()).toUtf8();
    };
    // GetSystemDateAndTime answers with an empty SystemDateAndTime, and every row still expects
    // the calls after it. The GetProfiles and GetStreamUri bodies are used as given.
    camera.bodies = {
        {"GetSystemDateAndTime", "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime/>"
                                 "</tds:GetSystemDateAndTimeResponse>"},
        {"GetCapabilities", withPorts(capabilities)}, {"GetServices", withPorts(services)},
        {"GetProfiles", profiles}, {"GetStreamUri", streamUri}};

    OnvifStreamFinder finder;
    Outcome result(finder);
    // Made after the bodies are filled in, so only the finder's warnings are counted.
    const CapturedWarnings warnings;
    finder.find(QStringLiteral("127.0.0.1"), camera.serverPort(), User, Password);
    QTRY_VERIFY_WITH_TIMEOUT(result.ended(), 20000);

    // The profile name when a stream was found, else the failure cause; the outcome column holds
    // one or the other.
    const QString got = result.found.isEmpty() ? result.cause() : result.profile();
    QVERIFY2(got.startsWith(outcome), qPrintable(got));
    QCOMPARE(camera.asked.join(QStringLiteral(", ")), asked);
    // Nothing connected to the listener on the other host.
    QVERIFY(!elsewhere.hasPendingConnections());
    QCOMPARE(CapturedWarnings::lines().size(), 1);
}

void OnvifTest::camerasDiscovered()
{
    // The rest runs in a child with a loopback-only network, where the multicast probe reaches
    // only these cameras.
    IN_OWN_NETWORK_NAMESPACE();

    SimulatedCamera garden;
    QVERIFY2(garden.start(QStringList{QStringLiteral("--mode"), QStringLiteral("onvif"), QStringLiteral("--onvif-name"),
                                      QStringLiteral("Garden")}
                          + withPassword()),
             qPrintable(garden.error()));
    SimulatedCamera porch;
    // porch is started with 80, the port the later find uses and the listed address leaves out.
    QVERIFY2(porch.start({QStringLiteral("--mode"), QStringLiteral("onvif"), QStringLiteral("--onvif-name"),
                          QStringLiteral("Porch door"), QStringLiteral("--broken-xaddrs")},
                         80),
             qPrintable(porch.error()));

    OnvifDiscovery discovery;
    // Listens for answers for 1.5 s after the probe.
    discovery.setListeningTime(1500);
    QSignalSpy finished(&discovery, &OnvifDiscovery::finished);
    QVERIFY(discovery.probe());
    QVERIFY(discovery.isListening());
    QVERIFY(!discovery.probe()); // at most one probe in 10 s
    QVERIFY(finished.wait(10000));

    OnvifCameraList *cameras = discovery.cameras();
    QMap<QString, QString> listed;
    // Maps each row's display text to its edit text, the address.
    for (int row = 0; row < cameras->rowCount(); ++row) {
        const QModelIndex index = cameras->index(row);
        listed.insert(index.data(Qt::DisplayRole).toString(), index.data(Qt::EditRole).toString());
    }
    // The display text is the scope name followed by the model; porch's port 80 is dropped from
    // its address.
    const QMap<QString, QString> expected{
        {QStringLiteral("Garden CamSim-ONVIF"), QStringLiteral("onvif://127.0.0.1:%1").arg(garden.port())},
        {QStringLiteral("Porch door CamSim-ONVIF"), QStringLiteral("onvif://127.0.0.1")}};
    QCOMPARE(listed, expected);

    // The address field's completer offers both for a typed prefix.
    QCompleter completer(cameras);
    completer.setCompletionPrefix(QStringLiteral("onvif://127"));
    QCOMPARE(completer.completionCount(), 2);

    // The camera listed by the address it answered from is found there.
    OnvifStreamFinder finder;
    Outcome outcome(finder);
    const CapturedWarnings warnings;
    // No credentials, since porch needs none.
    finder.find(QStringLiteral("127.0.0.1"), 80);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.ended(), 20000);
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.cause()));
    QCOMPARE(outcome.profile(), QStringLiteral("SubStream"));

    // Gone between discovery and connecting: one failure.
    QVERIFY2(garden.stop(), qPrintable(garden.error()));
    // The same finder and the same spies, so the earlier found stays counted while failed goes
    // from 0 to 1.
    finder.find(QStringLiteral("127.0.0.1"), garden.port(), User, Password);
    QTRY_COMPARE_WITH_TIMEOUT(outcome.failed.count(), 1, 20000);
    QCOMPARE(outcome.found.count(), 1);
}

// Answers to a probe that would grow the list, or break it, do neither.
void OnvifTest::discoveryFlooded()
{
    IN_OWN_NETWORK_NAMESPACE();

    // This socket takes a camera's place: it joins the discovery group on lo and receives the
    // probe that discovery sends.
    const QHostAddress group(QString::fromLatin1(OnvifRequests::DiscoveryGroup));
    QUdpSocket probes;
    // ShareAddress and ReuseAddressHint let the port be bound even when other sockets may also use
    // it.
    QVERIFY(probes.bind(group, OnvifRequests::DiscoveryPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    QVERIFY(probes.joinMulticastGroup(group, QNetworkInterface::interfaceFromName(QStringLiteral("lo"))));
    QUdpSocket answers;
    // Answers go out from an ephemeral loopback port to the address and port the probe came from.
    QVERIFY(answers.bind(QHostAddress::LocalHost, 0));

    // Builds one ProbeMatch with endpoint urn:uuid:number, the given name, model Flood and a
    // device at port 1000 + number; number 3, for example, gives port 1003.
    const auto match = [](int number, const QByteArray &name) {
        return discoverySoap("<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:" + QByteArray::number(number)
                    + "</a:Address></a:EndpointReference><d:Scopes>onvif://www.onvif.org/name/" + name
                    + " onvif://www.onvif.org/hardware/Flood</d:Scopes><d:XAddrs>http://127.0.0.1:"
                    + QByteArray::number(1000 + number) + "/onvif/device_service</d:XAddrs></d:ProbeMatch>");
    };
    // Three broken answers come first: 60000 '<' bytes, 5000 nested levels and an empty match,
    // none of which may add a row. Twice MaxCameras distinct cameras follow.
    QList<QByteArray> flood{QByteArray(60000, '<'), nested(5000), discoverySoap("<d:ProbeMatch/>")};
    for (int number = 0; number < 2 * OnvifCameraList::MaxCameras; ++number)
        flood.append(match(number, "camera" + QByteArray::number(number)));
    // The last answer reuses endpoint 0 with a new name; the test expects it to rename the first
    // row, not to add a new one.
    flood.append(match(0, "renamed"));

    // Sent a few at a time, so that loopback's socket buffer drops none.
    QNetworkDatagram probe;
    QTimer sender;
    // Every 2 ms at most 4 datagrams go out, until the flood is used up.
    connect(&sender, &QTimer::timeout, &sender, [&] {
        for (int count = 0; count < 4 && !flood.isEmpty(); ++count) {
            const QByteArray datagram = flood.takeFirst();
            // A short write would mean a datagram was lost before it left.
            QCOMPARE(answers.writeDatagram(datagram, probe.senderAddress(), quint16(probe.senderPort())), datagram.size());
        }
    });
    connect(&probes, &QUdpSocket::readyRead, &probes, [&] {
        // The timer starts only once a probe arrives, because the answers go to the probe's
        // sender.
        probe = probes.receiveDatagram();
        sender.start(2);
    });

    OnvifDiscovery discovery;
    // Listens for 2 s; the flood must be empty by the end, as checked below, so every answer was
    // sent while discovery listened.
    discovery.setListeningTime(2000);
    QSignalSpy finished(&discovery, &OnvifDiscovery::finished);
    QVERIFY(discovery.probe());
    QVERIFY(finished.wait(10000));
    QVERIFY(flood.isEmpty());

    OnvifCameraList *cameras = discovery.cameras();
    // The list stops at MaxCameras; the cameras beyond it are not added.
    QCOMPARE(cameras->rowCount(), OnvifCameraList::MaxCameras);
    // Row 0 is endpoint 0, renamed in place by the last answer; its address keeps port 1000.
    QCOMPARE(cameras->index(0).data().toString(), QStringLiteral("renamed Flood"));
    QCOMPARE(cameras->index(0).data(Qt::EditRole).toString(), QStringLiteral("onvif://127.0.0.1:1000"));
    // The last row is the last camera that fit, number MaxCameras - 1.
    QCOMPARE(cameras->index(OnvifCameraList::MaxCameras - 1).data().toString(),
             QStringLiteral("camera%1 Flood").arg(OnvifCameraList::MaxCameras - 1));
}

// Debian's ONVIF client finds the simulated camera, logs in and reads its
// profiles and stream URLs.
void OnvifTest::onvifUtilReadsTheCamera()
{
    // Checked before the namespace macro, so the parent skips without starting a child.
    REQUIRE_PROGRAM("onvif-util");
    IN_OWN_NETWORK_NAMESPACE();

    SimulatedCamera camera;
    QVERIFY2(camera.start(QStringList{QStringLiteral("--mode"), QStringLiteral("onvif"), QStringLiteral("--onvif-name"),
                                      QStringLiteral("Garden")}
                          + withPassword()),
             qPrintable(camera.error()));

    // -a searches for cameras and lists them; exactly one is expected inside the namespace.
    const CommandResult all = runCommand(QStringLiteral("onvif-util"), {QStringLiteral("-a")}, 20000);
    QVERIFY2(all.succeeded(), qPrintable(all.describe()));
    QVERIFY2(all.output.contains("Found 1 camera") && all.output.contains("127.0.0.1 (Garden CamSim-ONVIF)"),
             qPrintable(all.describe()));

    QProcess session;
    session.setProcessChannelMode(QProcess::MergedChannels);
    // An interactive session: all the commands are written to standard input at once, then the
    // channel closes so the tool sees the end of its input.
    session.start(QStringLiteral("onvif-util"), {QStringLiteral("-u"), User, QStringLiteral("-p"), Password,
                                                  QStringLiteral("127.0.0.1")});
    QVERIFY(session.waitForStarted());
    session.write("get profiles\nget rtsp 1\nget rtsp 0\nquit\n");
    session.closeWriteChannel();
    QVERIFY(session.waitForFinished(20000));
    const QString said = QString::fromLocal8Bit(session.readAll());
    QVERIFY2(said.contains(QStringLiteral("successfully connected")), qPrintable(said));
    // The simulated camera has two profiles, main and sub, with the two stream URIs checked next.
    QVERIFY2(said.contains(QStringLiteral("Token 0: main")) && said.contains(QStringLiteral("Token 1: sub")),
             qPrintable(said));
    QVERIFY2(said.contains(SubUri) && said.contains(QStringLiteral("rtsp://127.0.0.1:8554/main")), qPrintable(said));

    // A wrong password gets it no further.
    session.start(QStringLiteral("onvif-util"), {QStringLiteral("-u"), User, QStringLiteral("-p"), QStringLiteral("wrong"),
                                                  QStringLiteral("127.0.0.1")});
    // The same QProcess is reused for a second run once the first has finished.
    QVERIFY(session.waitForStarted());
    session.write("get profiles\nquit\n");
    session.closeWriteChannel();
    QVERIFY(session.waitForFinished(20000));
    const QString refused = QString::fromLocal8Bit(session.readAll());
    // The fault code appears, and no profile listing follows it.
    QVERIFY2(refused.contains(QStringLiteral("NotAuthorized")) && !refused.contains(QStringLiteral("Token 1: sub")),
             qPrintable(refused));
}

// Builds main(), which runs the test functions named on the command line; this is how the child
// from runInOwnNetwork runs a single function and row.
QTEST_MAIN(OnvifTest)
#include "tst_onvif.moc"
