// SPDX-License-Identifier: MIT
#include "stream/replystart.h"

namespace {
const QByteArray StatusLineStart = QByteArrayLiteral("HTTP/");
// "HTTP/" and a version such as "1.0" or "1.1": digits and dots.
constexpr qsizetype MaxVersionLength = 8;

// Statuses that reject the request's form, which another request may mend:
// Bad Request, Method Not Allowed, Request Timeout (a server that waits for
// CR LF), Upgrade Required, Not Implemented, HTTP Version Not Supported.
bool rejectsRequestForm(int status)
{
    switch (status) {
    case 400: case 405: case 408: case 426: case 501: case 505:
        return true;
    default:
        return false;
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
}

ReplyStart judgeReplyStart(const QByteArray &reply)
{
    if (!reply.startsWith(StatusLineStart.left(reply.size())))
        return ReplyStart::Stream;
    if (reply.size() <= StatusLineStart.size())
        return ReplyStart::Incomplete;
    qsizetype at = StatusLineStart.size();
    while (at < reply.size() && (isDigit(reply[at]) || reply[at] == '.'))
        ++at;
    if (at - StatusLineStart.size() > MaxVersionLength)
        return ReplyStart::Stream;
    if (at == reply.size())
        return ReplyStart::Incomplete;
    if (reply[at] != ' ' || at == StatusLineStart.size())
        return ReplyStart::Stream;
    const qsizetype code = at + 1;
    for (qsizetype digit = code; digit < code + 3; ++digit) {
        if (digit == reply.size())
            return ReplyStart::Incomplete;
        if (!isDigit(reply[digit]))
            return ReplyStart::Stream;
    }
    const int status = reply.mid(code, 3).toInt();
    if (status >= 200 && status < 300)
        return ReplyStart::Stream;
    return rejectsRequestForm(status) ? ReplyStart::Refused : ReplyStart::Failed;
}
