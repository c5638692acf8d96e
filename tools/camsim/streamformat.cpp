// SPDX-License-Identifier: MIT
#include "streamformat.h"

#include <chrono>

namespace {

// Shared by most replies. Connection: close lets a reply with no Content-Length end where the
// connection ends.
const QByteArray noCacheHeaders =
    "Connection: close\r\n"
    "Server: camsim\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n"
    "Pragma: no-cache\r\n"
    "Expires: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
    "Access-Control-Allow-Origin: *\r\n";

// Any status not listed gets "Not Found".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Not Found";
    }
}

// For example, 404 gives "404: Not Found\r\n".
QByteArray textBody(int status)
{
    return QByteArray::number(status) + ": " + reasonPhrase(status) + "\r\n";
}

} // namespace

StreamFormat::StreamFormat(bool http)
    : http(http)
{
}

// The chunked form needs HTTP/1.1. Without it the reply is HTTP/1.0, and the stream simply runs
// until the connection closes. Raw mode adds no header at all.
QByteArray StreamFormat::replyHeader(bool chunked) const
{
    if (!http)
        return QByteArray();
    return (chunked ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.0 200 OK\r\n") + noCacheHeaders
        + "Content-Type: multipart/x-mixed-replace;boundary=" + boundary + "\r\n"
        + (chunked ? "Transfer-Encoding: chunked\r\n" : "")
        + "\r\n";
}

// A negative length leaves out Content-Length, so the client must find the end of the part by the
// next boundary.
QByteArray StreamFormat::partHeader(qsizetype length, qint64 microsecondsSinceEpoch) const
{
    if (!http)
        return QByteArray();
    QByteArray header = QByteArray("--") + boundary + "\r\n"
        + "Content-Type: image/jpeg\r\n";
    if (length >= 0)
        header += "Content-Length: " + QByteArray::number(length) + "\r\n";
    header += "X-Timestamp: " + timestamp(microsecondsSinceEpoch) + "\r\n\r\n";
    return header;
}

// The CRLF ends the part's data before the next boundary line.
QByteArray StreamFormat::partTrailer() const
{
    return http ? QByteArray("\r\n") : QByteArray();
}

// Frames one chunk with its size in hex. For example, 300 bytes give "12c\r\n", then the bytes,
// then "\r\n".
QByteArray StreamFormat::chunk(QByteArrayView bytes)
{
    const QByteArray last = bytes.isEmpty() ? QByteArray("\r\n") : QByteArray();
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes.toByteArray() + "\r\n" + last;
}

// A single JPEG with its exact length, sent as HTTP/1.0.
QByteArray StreamFormat::snapshotReply(const QByteArray &jpeg, qint64 microsecondsSinceEpoch)
{
    return "HTTP/1.0 200 OK\r\n" + noCacheHeaders
        + "Content-Type: image/jpeg\r\n"
        + "Content-Length: " + QByteArray::number(jpeg.size()) + "\r\n"
        + "X-Timestamp: " + timestamp(microsecondsSinceEpoch) + "\r\n"
        + "\r\n" + jpeg;
}

// No Content-Length is sent; the body ends at the close announced by Connection: close. Only 505
// is answered as HTTP/1.1.
QByteArray StreamFormat::errorReply(int status)
{
    QByteArray extraHeaders;
    if (status == 401)
        extraHeaders = "WWW-Authenticate: Basic realm=\"camsim\"\r\n";
    else if (status == 503)
        extraHeaders = "Retry-After: 10\r\n";
    const QByteArray version = status == 505 ? "HTTP/1.1 " : "HTTP/1.0 ";
    return version + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"
        + noCacheHeaders + extraHeaders + "Content-Type: text/plain\r\n\r\n" + textBody(status);
}

// Content-Length is always set, so that with keepAlive the client can reuse the connection for its
// authenticated retry.
QByteArray StreamFormat::challengeReply(const QByteArray &wwwAuthenticate, bool http11, bool keepAlive)
{
    const QByteArray body = textBody(401);
    return (http11 ? "HTTP/1.1 401 " : "HTTP/1.0 401 ") + reasonPhrase(401) + "\r\n"
        + (keepAlive ? "" : "Connection: close\r\n")
        + "Server: camsim\r\n"
        + "WWW-Authenticate: " + wwwAuthenticate + "\r\n"
        + "Content-Type: text/plain\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
        + "\r\n" + body;
}

// Always HTTP/1.1 with a counted body. The status should be one of the redirect codes reasonPhrase
// knows, or it reads "Not Found".
QByteArray StreamFormat::redirectReply(int status, const QByteArray &location)
{
    const QByteArray body = textBody(status);
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"
        + noCacheHeaders + "Location: " + location + "\r\n"
        + "Content-Type: text/plain\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
        + "\r\n" + body;
}

// Six-digit microseconds after a dot. For example, 5000042 gives "5.000042".
QByteArray StreamFormat::timestamp(qint64 microsecondsSinceEpoch)
{
    const qint64 seconds = microsecondsSinceEpoch / 1000000;
    const qint64 micros = microsecondsSinceEpoch % 1000000;
    return QByteArray::number(seconds) + '.' + QByteArray::number(micros).rightJustified(6, '0');
}

// Wall-clock microseconds since the Unix epoch, the unit timestamp expects.
qint64 StreamFormat::now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
