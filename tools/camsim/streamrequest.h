// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>

// One request of a client: the bare "GET /?action=stream\n\n" or an
// HTTP/1.x request line with headers, ended by an empty line.
class StreamRequest
{
public:
    enum class Status { Incomplete, Complete, Malformed };

    // Reads the request at the start of the received bytes.
    Status read(const QByteArray &received);

    QByteArray line;    // the request line, without its line end
    QByteArray method;
    QByteArray target;  // path and query as sent
    QByteArray version; // empty for the bare request
    QList<QByteArray> headerLines;
    qsizetype size = 0; // bytes up to and including the empty line

    bool hasVersion() const { return !version.isEmpty(); }
    // The value of the first header of this name, without surrounding space.
    QByteArray header(const QByteArray &name) const;
    // HTTP/1.1 without "Connection: close": the client may send another request.
    bool keepsAlive() const;
    // Whether the target names this path and carries every query item of it.
    bool targets(const QByteArray &wanted) const;

    static constexpr int maximumSize = 16 * 1024;
};
