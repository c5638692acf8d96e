// SPDX-License-Identifier: MIT
// The first bytes of a server's reply, read as the connection reads them:
// in growing pieces, with the verdict settled once it is not Incomplete.
// Also the address field's parsing, on the same bytes as text.
//
// Input: one byte that chooses the piece size (0: all at once), then the reply.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "stream/cameraaddress.h"
#include "stream/replystart.h"

namespace {
void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_replystart: %s\n", what);
        std::abort();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = data[0];
    const QByteArray reply(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const ReplyStart whole = judgeReplyStart(reply);
    QByteArray held;
    ReplyStart settled = ReplyStart::Incomplete;
    for (qsizetype at = 0; at < reply.size() && settled == ReplyStart::Incomplete;) {
        const qsizetype length = piece == 0 ? reply.size() : piece;
        held += reply.mid(at, length);
        at += length;
        settled = judgeReplyStart(held);
    }
    // However the reply is split, it is judged as a whole.
    if (settled != ReplyStart::Incomplete)
        check(settled == whole, "the verdict depends on how the reply was split");
    // A status line waits for its three digits at most.
    if (whole == ReplyStart::Incomplete)
        check(reply.size() <= 17, "a long reply still incomplete");

    const QString text = QString::fromUtf8(reply);
    const CameraAddress address = CameraAddress::parse(text, text);
    if (address.kind == CameraAddress::Kind::Url) {
        check(address.url.isValid() && address.url.userInfo().isEmpty(), "credentials left in the URL");
        check(address.port != 0, "a URL without a port");
    }
    return 0;
}
