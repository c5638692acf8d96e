// SPDX-License-Identifier: MIT
#include "extractioncost.h"

#include <QRandomGenerator>

#include "stream/framecutter.h"

namespace {
// Each delivery is 64 KiB. Each timed feed is TimedBytes, 1 MiB, so a feed's total milliseconds is
// already the cost per MiB.
constexpr qsizetype Delivery = 64 * 1024;
constexpr qsizetype MiB = 1024 * 1024;
constexpr qsizetype TimedBytes = MiB;

// The image's bytes through its start-of-scan segment.
QByteArray headerThroughScanStart(const QByteArray &jpeg)
{
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    // With no start-of-scan marker, or too few bytes after it for the length field, only the first
    // two bytes are returned.
    if (scan < 0 || scan + 4 > jpeg.size())
        return jpeg.left(2);
    // The two bytes after the marker give the segment's length, big-endian, counting themselves.
    // For example, a marker at 600 with length 12 keeps the first 614 bytes.
    const int length = (uchar(jpeg[scan + 2]) << 8) | uchar(jpeg[scan + 3]);
    return jpeg.left(scan + 2 + length);
}

// Entropy-coded bytes as a JPEG encoder writes them: every FF stuffed with 00.
QByteArray entropyData(qsizetype size)
{
    // A fixed seed, so every run and repetition feeds the same bytes.
    QRandomGenerator random(7);
    QByteArray bytes;
    // One byte beyond size, since a stuffed FF can take the string one past size before the loop
    // ends.
    bytes.reserve(size + 1);
    while (bytes.size() < size) {
        const char byte = char(random.bounded(256));
        bytes += byte;
        if (uchar(byte) == 0xFF)
            bytes += '\0';
    }
    // Truncating can cut between an FF and its 00. The last byte is then set to 01, so the data
    // never ends on an unstuffed FF.
    bytes.truncate(size);
    if (uchar(bytes.back()) == 0xFF)
        bytes.back() = '\x01';
    return bytes;
}

QByteArray multipartStream(const QByteArray &jpeg, qsizetype size)
{
    QByteArray part = QByteArrayLiteral("\r\n--boundarydonotcross\r\nContent-Type: image/jpeg\r\nContent-Length: ");
    part += QByteArray::number(jpeg.size()) + "\r\n\r\n" + jpeg;
    QByteArray stream;
    // Whole parts are repeated until at least size bytes, so the stream may run past size by less
    // than one part. With a 30 000-byte image and size 2 MiB, that is 70 parts.
    while (stream.size() < size)
        stream += part;
    return stream;
}

struct Feed
{
    double milliseconds = 0;
    int images = 0;
};

enum class Scan { Resumed, FromStart };

// Hands bytes to the cutter in deliveries, as read() does. Scan::FromStart
// instead appends them to a buffer of its own and searches all of it for an
// end marker after each delivery, for comparison.
Feed feed(FrameCutter &cutter, QByteArray &plain, const QByteArray &bytes, Scan scan = Scan::Resumed)
{
    Feed result;
    for (qsizetype offset = 0; offset < bytes.size(); offset += Delivery) {
        const QByteArray delivery = bytes.mid(offset, Delivery);
        const Clock::time_point start = Clock::now();
        if (scan == Scan::FromStart) {
            plain.append(delivery);
            // FromStart counts at most one image per delivery: whether an end marker is anywhere
            // in the buffer so far. The entropy bytes hold none, because every FF in them is
            // followed by 00.
            result.images += plain.indexOf("\xFF\xD9") >= 0 ? 1 : 0;
        } else {
            result.images += int(cutter.cut(delivery).size());
        }
        // Only the cut or the search is timed, not the mid() copy of the delivery.
        result.milliseconds += millisecondsBetween(start, Clock::now());
    }
    return result;
}

// Fills a new cutter with `before`, then times the deliveries of `timed`.
ExtractionCost timedFeeds(const QString &what, const QByteArray &before, const QByteArray &timed,
                          int repetitions, Scan scan = Scan::Resumed)
{
    ExtractionCost cost;
    cost.what = what;
    std::vector<double> costs;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        QByteArray buffer;
        FrameCutter cutter(buffer);
        // The untimed fill always goes through the cutter. plain already holds before, so a
        // FromStart feed searches a buffer of the same length as the cutter's.
        QByteArray plain = before;
        feed(cutter, plain, before);
        // The buffer's length after the fill, before the timed deliveries.
        cost.bufferMiB = double(scan == Scan::FromStart ? plain.size() : buffer.size()) / MiB;
        const Feed result = feed(cutter, plain, timed, scan);
        costs.push_back(result.milliseconds);
        // Every repetition feeds the same bytes, so the last repetition's count stands for all of
        // them.
        cost.imagesCut = result.images;
    }
    // The median of the repetitions' totals; each total covers 1 MiB.
    cost.cutPerMiB = median(costs);
    return cost;
}

ExtractionCost partialImageCost(const QByteArray &header, const QByteArray &entropy, qsizetype bufferLength,
                                int repetitions, Scan scan = Scan::Resumed)
{
    const QString what = scan == Scan::Resumed ? QStringLiteral("image not ended yet")
                                               : QStringLiteral("same, searched from 0 (for comparison)");
    // before is the header plus bufferLength entropy bytes; the timed part is the next MiB. At 6
    // MiB that reaches 7 MiB, the length measureExtractionCost makes.
    return timedFeeds(what, header + entropy.left(bufferLength), entropy.mid(bufferLength, TimedBytes),
                      repetitions, scan);
}

ExtractionCost streamCost(const QByteArray &jpeg, int repetitions)
{
    // Two MiB of whole parts: the first fills the cutter, the second is timed.
    const QByteArray stream = multipartStream(jpeg, 2 * TimedBytes);
    return timedFeeds(QStringLiteral("whole %1 KB frames").arg(jpeg.size() / 1000), stream.left(TimedBytes),
                      stream.mid(TimedBytes, TimedBytes), repetitions);
}
}

std::vector<ExtractionCost> measureExtractionCost(const QByteArray &jpeg, int repetitions)
{
    const QByteArray header = headerThroughScanStart(jpeg);
    // 7 MiB covers the longest fill, 6 MiB, plus the timed MiB.
    const QByteArray entropy = entropyData(7 * MiB);
    std::vector<ExtractionCost> costs;
    for (const qsizetype length : {qsizetype(0), 2 * MiB, 4 * MiB, 6 * MiB})
        costs.push_back(partialImageCost(header, entropy, length, repetitions));
    costs.push_back(partialImageCost(header, entropy, 6 * MiB, repetitions, Scan::FromStart));
    costs.push_back(streamCost(jpeg, repetitions));
    return costs;
}
