// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// The bytes around the pictures: the HTTP reply header and the part header
// and trailer of each JPEG in a multipart/x-mixed-replace stream, or nothing
// at all for bare JPEGs back to back; and the other replies of the camera.
class StreamFormat
{
public:
    explicit StreamFormat(bool http);

    // With chunked, an HTTP/1.1 reply whose body comes in chunks.
    QByteArray replyHeader(bool chunked = false) const;
    // A negative length leaves out Content-Length.
    QByteArray partHeader(qsizetype length, qint64 microsecondsSinceEpoch) const;
    QByteArray partTrailer() const;

    // One chunk of a chunked body; empty bytes give the last chunk.
    static QByteArray chunk(QByteArrayView bytes);

    static QByteArray snapshotReply(const QByteArray &jpeg, qint64 microsecondsSinceEpoch);
    // 400, 401, 404, 503 or 505 with a short text body.
    static QByteArray errorReply(int status);
    // 401 with this WWW-Authenticate value, in the client's HTTP version;
    // with keepAlive the connection may carry the next request.
    static QByteArray challengeReply(const QByteArray &wwwAuthenticate, bool http11, bool keepAlive);
    // 301, 302, 303, 307 or 308 to this location.
    static QByteArray redirectReply(int status, const QByteArray &location);

    static QByteArray timestamp(qint64 microsecondsSinceEpoch);
    static qint64 now();

    static constexpr char boundary[] = "camsimframe";

private:
    bool http;
};
