// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// What the first bytes of a camera's reply say, by its status line alone.
enum class ReplyStart {
    Incomplete, // a status line whose code has not come yet: wait for more
    Stream,     // a 2xx status, or no status line at all: the stream
    Refused,    // a status that rejects the request's form (400, 405, 408, 426, 501, 505)
    Failed,     // any other status: an error such as 401, 404 or 503, or a redirect
};

// Reads "HTTP/x.y NNN" at the start of a reply; nothing after the code.
ReplyStart judgeReplyStart(const QByteArray &reply);
