// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

// Where the camera is, from the address field and the port field:
// - a host or address, with the port field's port: "camera.local", "::1",
//   "[fe80::1]";
// - a host or address with its own port, the port field not read:
//   "192.168.1.5:8080", "[fe80::1]:8080";
// - a stream URL http[s]://[user[:password]@]host[:port][/path][?query] or
//   rtsp://..., with its own port (80, 443 or 554 when it names none);
// - an ONVIF camera, onvif://[user[:password]@]host[:port] (80 when none),
//   which is asked for its stream.
// The user and password end
//   at the last "@" before the host; "#", "/" and "?" in them must be
//   percent-escaped.
// Spaces around the address are not part of it.
struct CameraAddress
{
    enum class Kind { PlainHost, Url, InvalidPort, Unusable };

    Kind kind = Kind::Unusable;
    QString host;     // a plain host, or the URL's host; an IPv6 address without brackets
    quint16 port = 0;
    QUrl url;         // a URL's, without its user and password; its scheme in lower case
    QString user;     // percent-decoded
    QString password; // percent-decoded
    QString problem;  // why an unusable address cannot be used, in one line

    // The stream of a plain host, as an HTTP client asks for it.
    QUrl streamUrl() const;

    bool isUsable() const { return kind == Kind::PlainHost || kind == Kind::Url; }
    bool operator==(const CameraAddress &other) const;
    bool operator!=(const CameraAddress &other) const { return !(*this == other); }

    static CameraAddress parse(const QString &address, const QString &portText);
};
