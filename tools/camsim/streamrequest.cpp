// SPDX-License-Identifier: MIT
#include "streamrequest.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

// A request ends at the first blank line, whether it is LF LF or LF CR LF. With "GET /
// HTTP/1.1\r\n\r\n", the first '\n' is at 15 and is followed by '\r' at 16 and '\n' at 17, so end
// is 17 and size is 18.
StreamRequest::Status StreamRequest::read(const QByteArray &received)
{
    // The request ends with an empty line: LF LF or LF CR LF.
    qsizetype end = -1;
    for (qsizetype i = received.indexOf('\n'); i >= 0; i = received.indexOf('\n', i + 1)) {
        const qsizetype next = i + 1;
        if (next < received.size() && received.at(next) == '\n') {
            end = next;
            break;
        }
        if (next + 1 < received.size() && received.at(next) == '\r' && received.at(next + 1) == '\n') {
            end = next + 1;
            break;
        }
    }
    // The request-line fields are filled in even while the request is still incomplete. Until the
    // blank line arrives, more than maximumSize bytes counts as Malformed, and anything less waits
    // for more bytes.
    const qsizetype firstLineEnd = received.indexOf('\n');
    line = withoutLineEnd(firstLineEnd < 0 ? received : received.left(firstLineEnd));
    const QList<QByteArray> words = line.split(' ');
    method = words.value(0);
    target = words.value(1);
    version = words.size() == 3 ? words.at(2) : QByteArray();
    if (end < 0)
        return received.size() > maximumSize ? Status::Malformed : Status::Incomplete;
    size = end + 1;

    headerLines.clear();
    // Splitting up to the blank line leaves a lone "\r" from a CRLF end; once its CR is chopped it
    // is empty and dropped, like any other empty line.
    const QList<QByteArray> lines = received.left(end).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray headerLine = withoutLineEnd(lines.at(i));
        if (!headerLine.isEmpty())
            headerLines.append(headerLine);
    }

    // Two words is the bare form without a version, and three words is HTTP/1.x. Any other word
    // count, method or empty target is rejected only after the headers have been read.
    if (words.size() < 2 || words.size() > 3 || method != "GET" || target.isEmpty())
        return Status::Malformed;
    if (hasVersion() && !version.startsWith("HTTP/1."))
        return Status::Malformed;
    if (!QUrl::fromEncoded(target).isValid())
        return Status::Malformed;
    return Status::Complete;
}

QByteArray StreamRequest::header(const QByteArray &name) const
{
    for (const QByteArray &headerLine : headerLines) {
        const qsizetype colon = headerLine.indexOf(':');
        // The first header whose name before the colon matches case-insensitively wins, and a line
        // that starts with a colon never matches.
        if (colon > 0 && headerLine.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return headerLine.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

bool StreamRequest::keepsAlive() const
{
    // Only the exact version "HTTP/1.1" can keep the connection open; HTTP/1.0 always closes.
    return version == "HTTP/1.1" && header("Connection").compare("close", Qt::CaseInsensitive) != 0;
}

bool StreamRequest::targets(const QByteArray &wanted) const
{
    const QUrl sent = QUrl::fromEncoded(target);
    const QUrl expected = QUrl::fromEncoded(wanted);
    // An empty path counts as "/", so "?action=stream" matches "/?action=stream". Extra query
    // items in the sent target are allowed.
    const auto pathOf = [](const QUrl &url) {
        return url.path().isEmpty() ? QStringLiteral("/") : url.path();
    };
    if (!sent.isValid() || pathOf(sent) != pathOf(expected))
        return false;
    const QUrlQuery sentQuery(sent);
    const auto items = QUrlQuery(expected).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (!sentQuery.hasQueryItem(item.first)
            || sentQuery.queryItemValue(item.first, QUrl::FullyDecoded) != item.second)
            return false;
    }
    return true;
}
