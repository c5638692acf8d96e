// SPDX-License-Identifier: MIT
#include "accesslog.h"

#include <QFile>
#include <QRegularExpression>

QList<LoggedRequest> AccessLog::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Matches lines written in AccessLog's formats: a three-digit status and two quoted fields,
    // e.g. 200 "GET /a HTTP/1.1" "bob".
    static const QRegularExpression line(QStringLiteral(R"re(^(\d{3}) "(.*)" "(.*)"$)re"));
    QList<LoggedRequest> requests;
    for (const QByteArray &text : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text.trimmed()));
        // Blank lines, including the one after the final newline, are skipped.
        if (!match.hasMatch())
            continue;
        LoggedRequest request;
        request.status = match.captured(1).toInt();
        request.requestLine = match.captured(2);
        // "-" means no user.
        request.user = match.captured(3) == u"-" ? QString() : match.captured(3);
        requests.append(request);
    }
    return requests;
}
