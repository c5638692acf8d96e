// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// One request as a test server logs it, in the format AccessLog::Format
// describes.
struct LoggedRequest
{
    int status = 0;
    QString requestLine; // "GET /path HTTP/1.1"
    QString user;        // empty: the request carried no credentials
};

namespace AccessLog {
// Each line: STATUS "REQUEST LINE" "USER", the user "" or "-" when none.
// The same in nginx's log_format and Apache's LogFormat.
inline constexpr char NginxFormat[] = R"($status "$request" "$remote_user")";
inline constexpr char ApacheFormat[] = R"(%>s \"%r\" \"%u\")";

// The requests logged in the file so far, oldest first.
QList<LoggedRequest> read(const QString &path);
}
