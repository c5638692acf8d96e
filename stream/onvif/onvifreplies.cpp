// SPDX-License-Identifier: MIT
#include "stream/onvif/onvifreplies.h"

#include "stream/onvif/xmlelement.h"

#include <QRegularExpression>

namespace OnvifReplies {
namespace {

const QString MediaNamespace = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
constexpr int MaxListed = 64;
constexpr int MaxDimension = 65535;

const XmlElement *body(const std::optional<XmlElement> &envelope)
{
    // Yields null when the bytes did not parse or the root is not named Envelope, so every reader
    // below treats both cases like a reply without a body.
    if (!envelope || envelope->name != u"Envelope")
        return nullptr;
    return envelope->child(QStringLiteral("Body"));
}

QStringList words(const QString &text)
{
    // Built once and reused by every call; SkipEmptyParts drops the empty pieces that leading,
    // trailing or doubled whitespace would give.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.split(space, Qt::SkipEmptyParts);
}

QString scopeValue(const QStringList &scopes, const QString &prefix)
{
    for (const QString &scope : scopes) {
        if (scope.startsWith(prefix, Qt::CaseInsensitive))
            return QUrl::fromPercentEncoding(scope.mid(prefix.size()).toUtf8()).trimmed();
    }
    return QString();
}

QUrl httpUrl(const QString &text)
{
    // StrictMode rejects text that is not well-formed. A URL with no host, or with a scheme other
    // than http or https, is turned into an empty QUrl, which callers test with isValid().
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != u"http" && url.scheme() != u"https"))
        return QUrl();
    return url;
}

// The last part of a qualified name: "ter:NotAuthorized" -> "NotAuthorized".
QString localName(const QString &qualified)
{
    // Without a colon lastIndexOf gives -1, so mid(0) keeps the whole name.
    return qualified.mid(qualified.lastIndexOf(QLatin1Char(':')) + 1);
}

// Gives 0 for text that is not a number, or that lies outside 1..65535. The resulting QSize is
// then empty, and chooseProfile skips it.
int dimension(const XmlElement &resolution, const QString &name)
{
    bool ok = false;
    const int value = resolution.textAt({name}).toInt(&ok);
    return ok && value > 0 && value <= MaxDimension ? value : 0;
}

} // namespace

// Each ProbeMatch becomes one entry. At most 64 are kept, each with at most 64 addresses, so a
// flood of matches or XAddrs cannot grow the list without bound.
QList<ProbeMatch> probeMatches(const QByteArray &reply)
{
    QList<ProbeMatch> found;
    const std::optional<XmlElement> envelope = XmlElement::read(reply);
    const XmlElement *replyBody = body(envelope);
    const XmlElement *matches = replyBody ? replyBody->child(QStringLiteral("ProbeMatches")) : nullptr;
    if (!matches)
        return found;
    for (const XmlElement *match : matches->childrenNamed(QStringLiteral("ProbeMatch"))) {
        ProbeMatch camera;
        camera.endpoint = match->textAt({QStringLiteral("EndpointReference"), QStringLiteral("Address")});
        const QStringList scopes = words(match->textAt({QStringLiteral("Scopes")}));
        camera.name = scopeValue(scopes, QStringLiteral("onvif://www.onvif.org/name/"));
        camera.model = scopeValue(scopes, QStringLiteral("onvif://www.onvif.org/hardware/"));
        // XAddrs holds several URLs separated by whitespace. Any that are not http or https are
        // skipped one by one.
        for (const QString &address : words(match->textAt({QStringLiteral("XAddrs")}))) {
            const QUrl url = httpUrl(address);
            if (url.isValid() && camera.deviceAddresses.size() < MaxListed)
                camera.deviceAddresses.append(url);
        }
        // A match with no usable device address is dropped, because nothing could be asked of it.
        if (!camera.deviceAddresses.isEmpty() && found.size() < MaxListed)
            found.append(camera);
    }
    return found;
}

std::optional<Fault> fault(const QByteArray &reply)
{
    const std::optional<XmlElement> envelope = XmlElement::read(reply);
    const XmlElement *replyBody = body(envelope);
    const XmlElement *soapFault = replyBody ? replyBody->child(QStringLiteral("Fault")) : nullptr;
    if (!soapFault)
        return std::nullopt;
    // For SOAP 1.2, Code/Value "s:Sender" with Subcode/Value "ter:NotAuthorized" gives
    // "NotAuthorized". Deeper subcodes override shallower ones, unless their value is empty.
    Fault result;
    // SOAP 1.2: Code/Value with nested Subcode/Value; SOAP 1.1: faultcode.
    if (const XmlElement *code = soapFault->child(QStringLiteral("Code"))) {
        result.code = localName(code->textAt({QStringLiteral("Value")}));
        for (const XmlElement *sub = code->child(QStringLiteral("Subcode")); sub;
             sub = sub->child(QStringLiteral("Subcode"))) {
            const QString value = localName(sub->textAt({QStringLiteral("Value")}));
            if (!value.isEmpty())
                result.code = value;
        }
        result.reason = soapFault->textAt({QStringLiteral("Reason"), QStringLiteral("Text")});
    } else {
        result.code = localName(soapFault->textAt({QStringLiteral("faultcode")}));
        result.reason = soapFault->textAt({QStringLiteral("faultstring")});
    }
    // An empty code, as in a Fault element with neither Code nor faultcode, still reports "Fault".
    // This keeps the message given to users from being blank.
    if (result.code.isEmpty())
        result.code = QStringLiteral("Fault");
    return result;
}

bool isSoapEnvelope(const QByteArray &reply)
{
    return body(XmlElement::read(reply)) != nullptr;
}

std::optional<QDateTime> cameraTime(const QByteArray &reply)
{
    const std::optional<XmlElement> envelope = XmlElement::read(reply);
    const XmlElement *replyBody = body(envelope);
    const XmlElement *utc = replyBody ? replyBody->find(QStringLiteral("UTCDateTime")) : nullptr;
    if (!utc)
        return std::nullopt;
    // Missing or non-numeric fields give -1. A month, day, hour, minute or second of -1 makes
    // QDate or QTime invalid, so such a reply gives nullopt.
    const auto number = [utc](const QString &part, const QString &field) {
        bool ok = false;
        const int value = utc->textAt({part, field}).toInt(&ok);
        return ok ? value : -1;
    };
    const QDate date(number(QStringLiteral("Date"), QStringLiteral("Year")),
                     number(QStringLiteral("Date"), QStringLiteral("Month")),
                     number(QStringLiteral("Date"), QStringLiteral("Day")));
    const QTime time(number(QStringLiteral("Time"), QStringLiteral("Hour")),
                     number(QStringLiteral("Time"), QStringLiteral("Minute")),
                     number(QStringLiteral("Time"), QStringLiteral("Second")));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QUrl mediaAddressFromCapabilities(const QByteArray &reply)
{
    const std::optional<XmlElement> envelope = XmlElement::read(reply);
    const XmlElement *replyBody = body(envelope);
    const XmlElement *capabilities = replyBody ? replyBody->find(QStringLiteral("Capabilities")) : nullptr;
    const XmlElement *media = capabilities ? capabilities->child(QStringLiteral("Media")) : nullptr;
    // An empty QUrl comes back when Capabilities or Media is absent, or when XAddr is not an
    // http(s) URL. The caller then falls back to GetServices.
    return media ? httpUrl(media->textAt({QStringLiteral("XAddr")})) : QUrl();
}

QUrl mediaAddressFromServices(const QByteArray &reply)
{
    const std::optional<XmlElement> envelope = XmlElement::read(reply);
    const XmlElement *replyBody = body(envelope);
    const XmlElement *response = replyBody ? replyBody->child(QStringLiteral("GetServicesResponse")) : nullptr;
    if (!response)
        return QUrl();
    // The Namespace must equal the media WSDL namespace exactly. The first such service decides,
    // even when its XAddr is rejected and an empty URL comes back.
    for (const XmlElement *service : response->childrenNamed(QStringLiteral("Service"))) {
        if (service->textAt({QStringLiteral("Namespace")}) == MediaNamespace)
            return httpUrl(service->textAt({QStringLiteral("XAddr")}));
    }
    return QUrl();
}

QList<Profile> profiles(const QByteArray &reply)
{
    QList<Profile> found;
    const std::optional<XmlElement> envelope = XmlElement::read(reply);
    const XmlElement *replyBody = body(envelope);
    const XmlElement *response = replyBody ? replyBody->child(QStringLiteral("GetProfilesResponse")) : nullptr;
    if (!response)
        return found;
    for (const XmlElement *element : response->childrenNamed(QStringLiteral("Profiles"))) {
        Profile profile;
        // The token comes from the element's attribute, not from a child. Profiles without one are
        // dropped below, since GetStreamUri needs it.
        profile.token = element->attributes.value(QStringLiteral("token"));
        profile.name = element->textAt({QStringLiteral("Name")});
        if (const XmlElement *encoder = element->child(QStringLiteral("VideoEncoderConfiguration"))) {
            profile.encoding = encoder->textAt({QStringLiteral("Encoding")});
            // The resolution is set only when the encoder has a Resolution element. Otherwise it
            // stays an invalid QSize, and chooseProfile skips the profile.
            if (const XmlElement *resolution = encoder->child(QStringLiteral("Resolution"))) {
                profile.resolution = QSize(dimension(*resolution, QStringLiteral("Width")),
                                           dimension(*resolution, QStringLiteral("Height")));
            }
        }
        if (!profile.token.isEmpty() && found.size() < MaxListed)
            found.append(profile);
    }
    return found;
}

QUrl streamUri(const QByteArray &reply)
{
    const std::optional<XmlElement> envelope = XmlElement::read(reply);
    const XmlElement *replyBody = body(envelope);
    const XmlElement *response = replyBody ? replyBody->child(QStringLiteral("GetStreamUriResponse")) : nullptr;
    if (!response)
        return QUrl();
    const QUrl url(response->textAt({QStringLiteral("MediaUri"), QStringLiteral("Uri")}), QUrl::StrictMode);
    // Only an rtsp URL is accepted. An http or other stream URI gives an empty QUrl.
    return url.isValid() && url.scheme() == u"rtsp" ? url : QUrl();
}

// With wanted 320x240 and profiles of 1920x1080, 640x480 and 160x120, the pick is 640x480, the
// smallest that covers both sides. If only 160x120 and 176x144 exist, neither covers 320x240, so
// the largest, 176x144, is chosen.
int chooseProfile(const QList<Profile> &profiles, QSize wanted)
{
    int best = -1;
    int largest = -1;
    const auto area = [&profiles](int index) {
        // Areas are computed in 64 bits, so 65535x65535 does not overflow int.
        return qint64(profiles[index].resolution.width()) * profiles[index].resolution.height();
    };
    for (int index = 0; index < profiles.size(); ++index) {
        const QSize size = profiles[index].resolution;
        // Profiles with no resolution, or a zero side, count neither as best nor as largest. When
        // all are like that, both indexes stay -1.
        if (size.isEmpty())
            continue;
        if (largest < 0 || area(index) > area(largest))
            largest = index;
        if (size.width() >= wanted.width() && size.height() >= wanted.height()
            && (best < 0 || area(index) < area(best)))
            best = index;
    }
    return best >= 0 ? best : largest;
}

} // namespace OnvifReplies
