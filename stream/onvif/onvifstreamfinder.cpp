// SPDX-License-Identifier: MIT
#include "stream/onvif/onvifstreamfinder.h"

#include "stream/onvif/onvifreplies.h"
#include "stream/onvif/onvifrequests.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
const QByteArray DeviceAction = "http://www.onvif.org/ver10/device/wsdl/";
const QByteArray MediaAction = "http://www.onvif.org/ver10/media/wsdl/";

bool sameHost(const QString &one, const QString &other)
{
    const QHostAddress first(one);
    const QHostAddress second(other);
    if (!first.isNull() && !second.isNull())
        return first.isEqual(second, QHostAddress::TolerantConversion);
    return one.compare(other, Qt::CaseInsensitive) == 0;
}

QByteArray operationName(int step)
{
    // Indexed by int(Step), so the order of these names must match the order of the Step enum.
    static const char *const names[] = {"GetSystemDateAndTime", "GetCapabilities", "GetServices",
                                        "GetProfiles", "GetStreamUri"};
    return names[step];
}

bool isUnspecified(const QString &host)
{
    const QHostAddress address(host);
    return host.isEmpty() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
}
}

OnvifStreamFinder::OnvifStreamFinder(QObject *parent)
    : QObject(parent)
{
    callTimer.setSingleShot(true);
    // Single-shot: a call that has not finished within callTimeoutMs ends the whole search as
    // "timeout".
    connect(&callTimer, &QTimer::timeout, this, [this] { fail(QStringLiteral("timeout")); });
}

OnvifStreamFinder::~OnvifStreamFinder()
{
    stop();
}

void OnvifStreamFinder::find(const QString &newHost, quint16 newPort, const QString &newUser,
                             const QString &newPassword)
{
    stop();
    host = newHost;
    // Port 0 falls back to 80, the same default as the declaration.
    port = newPort == 0 ? 80 : newPort;
    user = newUser;
    password = newPassword;
    mediaService.clear();
    clockOffsetMs = 0;
    profileName.clear();
    challengeAnswered = false;

    // A client of its own for each search: nothing of an earlier one is reused.
    client = new QNetworkAccessManager(this);
    connect(client, &QNetworkAccessManager::authenticationRequired, this, &OnvifStreamFinder::answerChallenge);

    // The search always starts at /onvif/device_service on the asked host and port. Later service
    // addresses come from the camera's replies.
    deviceService = QUrl();
    deviceService.setScheme(QStringLiteral("http"));
    deviceService.setHost(host);
    deviceService.setPort(port);
    deviceService.setPath(QStringLiteral("/onvif/device_service"));
    call(Step::Clock, deviceService, OnvifRequests::getSystemDateAndTime());
}

void OnvifStreamFinder::stop()
{
    endCall();
    // deleteLater leaves the actual deletion to the event loop. The pointer is cleared at once, so
    // a later find() builds a new client.
    if (client)
        client->deleteLater();
    client = nullptr;
}

bool OnvifStreamFinder::isRunning() const
{
    // True only while a reply is outstanding. call() sets the next reply in the same pass, so the
    // flag stays true while one step leads into the next.
    return !reply.isNull();
}

void OnvifStreamFinder::endCall()
{
    callTimer.stop();
    if (reply) {
        // The reply is disconnected before abort(). Otherwise the finished signal that abort emits
        // would run finishCall for a call already ended.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    reply = nullptr;
    received.clear();
}

void OnvifStreamFinder::call(Step nextStep, const QUrl &service, const QByteArray &body)
{
    endCall();
    step = nextStep;
    // The first three steps go to the device service and the last two to the media service. The
    // SOAP action is that service's WSDL URI plus the operation name.
    const bool device = step == Step::Clock || step == Step::Capabilities || step == Step::Services;
    const QByteArray action = (device ? DeviceAction : MediaAction) + operationName(int(step));

    QByteArray header;
    // The clock call is never signed. Later calls are signed only when a user was given, with the
    // local UTC time shifted by the offset learned from the camera.
    if (step != Step::Clock && !user.isEmpty()) {
        const QDateTime cameraNow = QDateTime::currentDateTimeUtc().addMSecs(clockOffsetMs);
        header = OnvifRequests::securityHeader(user, password, cameraNow);
    }

    QNetworkRequest request(service);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("application/soap+xml; charset=utf-8; action=\"" + action + "\""));
    // Redirects are not followed, so each request reaches only the URL chosen here. Cache and
    // cookies are kept out, so each reply comes from the camera itself and nothing is stored.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    reply = client->post(request, OnvifRequests::envelope(header, body));
    // Qt buffers at most MaxReplyBytes for this reply. readReply also enforces the same bound on
    // the bytes gathered.
    reply->setReadBufferSize(MaxReplyBytes);
    connect(reply, &QNetworkReply::readyRead, this, &OnvifStreamFinder::readReply);
    connect(reply, &QNetworkReply::finished, this, &OnvifStreamFinder::finishCall);
    callTimer.start(callTimeoutMs);
}

void OnvifStreamFinder::readReply()
{
    if (!reply)
        return;
    // The size is checked before the bytes are appended. For example, 200 KiB received plus 60 KiB
    // waiting exceeds 256 KiB, so the search fails without reading them.
    if (received.size() + reply->bytesAvailable() > MaxReplyBytes) {
        fail(QStringLiteral("reply larger than %1 KiB").arg(MaxReplyBytes / 1024));
        return;
    }
    received += reply->readAll();
}

void OnvifStreamFinder::answerChallenge(QNetworkReply *challenged, QAuthenticator *authenticator)
{
    // HTTP authentication, which some cameras want besides or instead of
    // the UsernameToken: once, and only from the host asked.
    if (challenged != reply || challengeAnswered || user.isEmpty()
        || !sameHost(challenged->url().host(), host))
        return;
    // A second challenge after this one is left unanswered, so a wrong password ends in the 401
    // error rather than in repeated attempts.
    challengeAnswered = true;
    authenticator->setUser(user);
    authenticator->setPassword(password);
}

void OnvifStreamFinder::finishCall()
{
    if (!reply)
        return;
    // Reads what is still buffered. If that exceeds the size bound, fail() has cleared the reply,
    // hence the second check.
    readReply();
    if (!reply)
        return;
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The body, error and status are copied before endCall(), which clears both received and
    // reply.
    const QByteArray body = received;
    endCall();

    // A SOAP fault is looked for before the HTTP error. A fault that arrives with an error status
    // is therefore reported as the fault, not as the HTTP code.
    if (const std::optional<OnvifReplies::Fault> fault = OnvifReplies::fault(body)) {
        // A camera that wants a password even for its clock is asked on,
        // signed by this machine's clock.
        if (step == Step::Clock) {
            call(Step::Capabilities, deviceService, OnvifRequests::getCapabilities());
            return;
        }
        // Only NotAuthorized on GetCapabilities ends the search. Any other fault there falls back
        // to GetServices.
        if (step == Step::Capabilities && fault->code != u"NotAuthorized") {
            call(Step::Services, deviceService, OnvifRequests::getServices());
            return;
        }
        fail(fault->reason.isEmpty() ? fault->code
                                     : QStringLiteral("%1 (%2)").arg(fault->code, fault->reason.left(200)));
        return;
    }
    if (error != QNetworkReply::NoError) {
        // A 401 is reported as NotAuthorized. Any other status means the host answered HTTP but
        // not SOAP, and no status means a transport error, whose text is used.
        if (status.isValid() && status.toInt() == 401)
            fail(QStringLiteral("NotAuthorized (HTTP 401)"));
        else if (status.isValid())
            fail(QStringLiteral("not ONVIF (HTTP %1)").arg(status.toInt()));
        else
            fail(errorText);
        return;
    }
    handle(body);
}

void OnvifStreamFinder::handle(const QByteArray &body)
{
    switch (step) {
    case Step::Clock:
        // If the camera's clock is 2 s ahead, msecsTo gives 2000, and later signatures are dated 2
        // s after the local time. A SOAP reply without a time keeps the offset at 0 and goes on.
        if (const std::optional<QDateTime> cameraTime = OnvifReplies::cameraTime(body))
            clockOffsetMs = QDateTime::currentDateTimeUtc().msecsTo(*cameraTime);
        else if (!OnvifReplies::isSoapEnvelope(body))
            return fail(QStringLiteral("not ONVIF (no SOAP reply to GetSystemDateAndTime)"));
        call(Step::Capabilities, deviceService, OnvifRequests::getCapabilities());
        return;
    case Step::Capabilities: {
        const QUrl media = OnvifReplies::mediaAddressFromCapabilities(body);
        if (media.isValid())
            return useMediaService(media);
        call(Step::Services, deviceService, OnvifRequests::getServices());
        return;
    }
    case Step::Services: {
        const QUrl media = OnvifReplies::mediaAddressFromServices(body);
        if (media.isValid())
            return useMediaService(media);
        return fail(QStringLiteral("no media service"));
    }
    case Step::Profiles: {
        const QList<OnvifReplies::Profile> profiles = OnvifReplies::profiles(body);
        const int chosen = OnvifReplies::chooseProfile(profiles);
        if (chosen < 0)
            return fail(QStringLiteral("no profile"));
        const OnvifReplies::Profile &profile = profiles[chosen];
        // The profile's name is shown when there is one, and its token otherwise.
        profileName = profile.name.isEmpty() ? profile.token : profile.name;
        profileSize = profile.resolution;
        call(Step::StreamUri, mediaService, OnvifRequests::getStreamUri(profile.token));
        return;
    }
    case Step::StreamUri: {
        QUrl url = OnvifReplies::streamUri(body);
        if (!url.isValid())
            return fail(QStringLiteral("no RTSP URL for profile %1").arg(profileName));
        // Credentials the camera wrote into its URL are not the user's to pass on.
        url.setUserInfo(QString());
        if (isUnspecified(url.host()))
            url.setHost(host);
        const bool onAskedHost = sameHost(url.host(), host);
        qWarning("ONVIF camera %s: profile %s (%dx%d), stream %s%s", qPrintable(cameraName()),
                 qPrintable(profileName), profileSize.width(), profileSize.height(),
                 qPrintable(url.toString()), onAskedHost ? "" : " (another host: no password)");
        // stop() runs before the signal, so isRunning() is already false in its handlers, and a
        // handler may start a new find().
        stop();
        emit found(url, onAskedHost ? user : QString(), onAskedHost ? password : QString(), profileName);
        return;
    }
    }
}

void OnvifStreamFinder::useMediaService(const QUrl &address)
{
    mediaService = onAskedHost(address);
    call(Step::Profiles, mediaService, OnvifRequests::getProfiles());
}

QUrl OnvifStreamFinder::onAskedHost(const QUrl &address) const
{
    if (sameHost(address.host(), host))
        return address;
    QUrl moved = address;
    moved.setScheme(QStringLiteral("http"));
    moved.setHost(host);
    moved.setPort(port);
    return moved;
}

QString OnvifStreamFinder::cameraName() const
{
    // IPv6 hosts are bracketed, as in "[fe80::1]:80", so the port cannot be read as part of the
    // address.
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

void OnvifStreamFinder::fail(const QString &cause)
{
    qWarning("ONVIF camera %s: %s", qPrintable(cameraName()), qPrintable(cause));
    // The search is stopped before the signal, so a handler of failed() finds nothing running and
    // may call find() again.
    stop();
    emit failed(cause);
}
