// SPDX-License-Identifier: MIT
#include "stream/cameraaddress.h"

#include <QRegularExpression>

#include <optional>

#include "stream/portnumber.h"

namespace {
// A scheme and "//": what sets a URL apart from a plain host such as "::1".
const QRegularExpression SchemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));

// Only the problem text is set; the kind keeps its default.
CameraAddress unusable(const QString &problem)
{
    CameraAddress address;
    address.problem = problem;
    return address;
}

// An invalid port carries no problem text; the kind alone says what is wrong.
CameraAddress invalidPort()
{
    CameraAddress address;
    address.kind = CameraAddress::Kind::InvalidPort;
    return address;
}

// A scheme not listed gives no port, and fromUrl turns that into an unusable address.
std::optional<quint16> defaultPort(const QString &scheme)
{
    if (scheme == u"http")
        return 80;
    if (scheme == u"https")
        return 443;
    if (scheme == u"rtsp")
        return 554;
    if (scheme == u"onvif")
        return 80;
    return std::nullopt;
}

// "host", "host:port", "[v6]" or "[v6]:port": the host, and the port text
// when one is written (empty when only the colon is).
struct HostAndPort
{
    QString host;
    std::optional<QString> port;
    bool readable = true;
};

HostAndPort splitHostAndPort(const QString &text)
{
    HostAndPort split;
    if (text.startsWith(u'[')) {
        // The first ']' closes the address: "[::1]:8080" gives host "::1" and port "8080",
        // "[::1]x" is unreadable, and a missing ']' is unreadable too.
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return {QString(), std::nullopt, false};
        split.host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (after.startsWith(u':'))
            split.port = after.mid(1);
        else if (!after.isEmpty())
            split.readable = false;
        return split;
    }
    // The last colon splits host from port: "cam:81" gives "cam" and "81", and "cam:" gives an
    // empty port text.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) {
        split.host = text;
        return split;
    }
    split.host = text.left(colon);
    split.port = text.mid(colon + 1);
    return split;
}

QString percentDecoded(const QString &text)
{
    // The text is percent-decoded as bytes, and the result is read as UTF-8.
    return QUrl::fromPercentEncoding(text.toUtf8());
}

CameraAddress fromUrl(const QString &text, const QRegularExpressionMatch &schemeMatch)
{
    const QString scheme = schemeMatch.captured(1).toLower();
    const std::optional<quint16> schemePort = defaultPort(scheme);
    if (!schemePort)
        return unusable(QStringLiteral("%1:// is not a camera stream: type an http://, https://, rtsp:// "
                                       "or onvif:// URL, or a host")
                            .arg(scheme));

    // The authority runs to the first "/", "?" or "#"; its user and password
    // end at its last "@".
    const QString rest = text.mid(schemeMatch.capturedEnd());
    static const QRegularExpression AuthorityEnd(QStringLiteral("[/?#]"));
    // For example, "u:p@cam:81/x?y" gives the authority "u:p@cam:81" and the tail "/x?y".
    qsizetype authorityEnd = rest.indexOf(AuthorityEnd);
    if (authorityEnd < 0)
        authorityEnd = rest.size();
    const QString authority = rest.left(authorityEnd);
    const QString tail = rest.mid(authorityEnd);
    const qsizetype at = authority.lastIndexOf(u'@');
    // With no '@', at is -1 and mid(0) keeps the whole authority as host and port.
    const HostAndPort hostPort = splitHostAndPort(authority.mid(at + 1));

    // An "@" further on most likely ends a password that holds "#", "/" or "?".
    const QString escapeHint = QStringLiteral("write \"#\", \"/\" and \"?\" in a user or password as %23, %2F "
                                              "and %3F");
    // For example, "u:p#w@cam/" cuts the authority at '#' to "u:p", so no '@' is left in it, but
    // the tail "#w@cam/" holds one.
    const bool atFurtherOn = at < 0 && tail.contains(u'@');

    quint16 port = *schemePort;
    if (hostPort.port && !hostPort.port->isEmpty()) {
        const std::optional<quint16> number = parsePortNumber(*hostPort.port);
        // Spaces around the port are rejected even where parsePortNumber would accept them.
        if (!number || *hostPort.port != hostPort.port->trimmed()) {
            if (atFurtherOn)
                return unusable(QStringLiteral("The URL's host and port cannot be read: %1").arg(escapeHint));
            return invalidPort();
        }
        port = *number;
    }
    if (!hostPort.readable || hostPort.host.isEmpty())
        return unusable(atFurtherOn ? QStringLiteral("The URL's host cannot be read: %1").arg(escapeHint)
                                    : QStringLiteral("The URL names no host"));

    QUrl url;
    url.setScheme(scheme);
    url.setHost(hostPort.host, QUrl::StrictMode);
    // StrictMode leaves the URL invalid, or its host empty, for text that is no host name or
    // address.
    if (!url.isValid() || url.host().isEmpty())
        return unusable(QStringLiteral("The URL's host \"%1\" is not a host name or address").arg(hostPort.host));
    url.setPort(port);
    // The path and query as written, checked by QUrl.
    const QUrl withTail(QStringLiteral("http://host") + tail, QUrl::StrictMode);
    if (!withTail.isValid())
        return unusable(QStringLiteral("The URL's path or query cannot be read: %1").arg(withTail.errorString()));
    // An empty path becomes "/".
    url.setPath(withTail.path(QUrl::FullyEncoded).isEmpty() ? QStringLiteral("/")
                                                             : withTail.path(QUrl::FullyEncoded),
                QUrl::TolerantMode);
    url.setQuery(withTail.query(QUrl::FullyEncoded), QUrl::TolerantMode);

    CameraAddress address;
    address.kind = CameraAddress::Kind::Url;
    address.host = url.host();
    address.port = port;
    address.url = url;
    // The user info ends at the last '@', and its first colon splits user from password, so
    // "a:b:c" gives user "a" and password "b:c"; with no colon the password is empty.
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        const qsizetype colon = userInfo.indexOf(u':');
        address.user = percentDecoded(userInfo.left(colon));
        address.password = colon < 0 ? QString() : percentDecoded(userInfo.mid(colon + 1));
    }
    return address;
}

CameraAddress fromHost(const QString &text, const QString &portText)
{
    if (text.isEmpty())
        return unusable(QStringLiteral("No camera address typed"));
    // More than one colon without brackets: an IPv6 address, without a port.
    const bool bareIpv6 = !text.startsWith(u'[') && text.count(u':') > 1;
    const HostAndPort split = bareIpv6 ? HostAndPort{text, std::nullopt, true} : splitHostAndPort(text);
    if (!split.readable)
        return unusable(QStringLiteral("\"%1\" is not a host, host:port or [IPv6 address]:port").arg(text));
    if (split.host.isEmpty())
        return unusable(QStringLiteral("\"%1\" names no host").arg(text));
    // A port written in the address wins over portText.
    const std::optional<quint16> port = parsePortNumber(split.port ? *split.port : portText);
    if (!port)
        return invalidPort();
    CameraAddress plain;
    plain.kind = CameraAddress::Kind::PlainHost;
    plain.host = split.host;
    plain.port = *port;
    return plain;
}
}

QUrl CameraAddress::streamUrl() const
{
    // Only host and port are used; a URL's path, user and password play no part.
    QUrl stream;
    stream.setScheme(QStringLiteral("http"));
    stream.setHost(host);
    stream.setPort(port);
    stream.setPath(QStringLiteral("/"));
    stream.setQuery(QStringLiteral("action=stream"));
    return stream;
}

bool CameraAddress::operator==(const CameraAddress &other) const
{
    return kind == other.kind && host == other.host && port == other.port && url == other.url
        && user == other.user && password == other.password;
}

CameraAddress CameraAddress::parse(const QString &address, const QString &portText)
{
    // Spaces are trimmed first, so a leading space does not hide the scheme.
    const QString trimmed = address.trimmed();
    // The scheme must begin with a letter and be followed by "://", so "::1" or "cam:80" goes to
    // fromHost.
    if (const QRegularExpressionMatch scheme = SchemePrefix.match(trimmed); scheme.hasMatch())
        return fromUrl(trimmed, scheme);
    return fromHost(trimmed, portText);
}
