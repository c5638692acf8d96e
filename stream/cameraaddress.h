// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

// Where the camera is, from the address field and the port field: a plain
// host or address with the port field's port, or a stream URL
// http[s]://[user[:password]@]host[:port][/path][?query] with its own port
// (80 or 443 when it names none).
struct CameraAddress
{
    enum class Kind { PlainHost, Url, InvalidPort, Unusable };

    Kind kind = Kind::Unusable;
    QString host;     // a plain host, or the URL's host; an IPv6 address without brackets
    quint16 port = 0;
    QUrl url;         // a URL's, without its user and password
    QString user;     // percent-decoded
    QString password; // percent-decoded

    // The stream of a plain host, as an HTTP client asks for it.
    QUrl streamUrl() const;

    static CameraAddress parse(const QString &address, const QString &portText);
};
