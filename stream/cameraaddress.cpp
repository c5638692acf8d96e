// SPDX-License-Identifier: MIT
#include "stream/cameraaddress.h"

#include <QRegularExpression>

#include <optional>

#include "stream/portnumber.h"

namespace {
// A scheme and "//": what sets a URL apart from a plain host such as "::1".
const QRegularExpression SchemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));

// The port written in a URL's authority: none (empty), or its digits as typed.
std::optional<QString> authorityPort(const QString &url, qsizetype authorityStart)
{
    qsizetype end = authorityStart;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#')
        ++end;
    QString hostPort = url.mid(authorityStart, end - authorityStart);
    hostPort = hostPort.mid(hostPort.lastIndexOf(u'@') + 1);
    const qsizetype colon = hostPort.lastIndexOf(u':');
    if (colon < 0 || colon < hostPort.lastIndexOf(u']'))
        return std::nullopt;
    return hostPort.mid(colon + 1);
}

CameraAddress fromUrl(const QString &text, const QRegularExpressionMatch &scheme)
{
    CameraAddress address;
    const QString name = scheme.captured(1).toLower();
    const bool secure = name == u"https";
    if (!secure && name != u"http")
        return address;
    quint16 port = secure ? 443 : 80;
    if (const std::optional<QString> written = authorityPort(text, scheme.capturedEnd()); written && !written->isEmpty()) {
        const std::optional<quint16> number = parsePortNumber(*written);
        if (!number || *written != written->trimmed()) {
            address.kind = CameraAddress::Kind::InvalidPort;
            return address;
        }
        port = *number;
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return address;
    address.kind = CameraAddress::Kind::Url;
    address.host = url.host();
    address.port = port;
    address.user = url.userName(QUrl::FullyDecoded);
    address.password = url.password(QUrl::FullyDecoded);
    url.setUserInfo(QString());
    url.setPort(port);
    url.setFragment(QString());
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    address.url = url;
    return address;
}
}

QUrl CameraAddress::streamUrl() const
{
    QUrl stream;
    stream.setScheme(QStringLiteral("http"));
    stream.setHost(host);
    stream.setPort(port);
    stream.setPath(QStringLiteral("/"));
    stream.setQuery(QStringLiteral("action=stream"));
    return stream;
}

CameraAddress CameraAddress::parse(const QString &address, const QString &portText)
{
    const QString trimmed = address.trimmed();
    if (const QRegularExpressionMatch scheme = SchemePrefix.match(trimmed); scheme.hasMatch())
        return fromUrl(trimmed, scheme);

    CameraAddress plain;
    const std::optional<quint16> port = parsePortNumber(portText);
    if (!port) {
        plain.kind = Kind::InvalidPort;
        return plain;
    }
    plain.kind = Kind::PlainHost;
    plain.port = *port;
    // The host as typed; an IPv6 address may come in brackets, as in a URL.
    plain.host = address;
    if (address.startsWith(u'[') && address.endsWith(u']'))
        plain.host = address.mid(1, address.size() - 2);
    return plain;
}
