// SPDX-License-Identifier: MIT
// Feeds random deliveries to the frame cutter and checks what it cuts.
//
// Input: four bytes that choose the delivery sizes in turn (0: all that is
// left), one that chooses the buffer's bound (0: the real one, else a small
// one that the input soon passes), then the stream. With the real bound the
// images cut must also be those cut from the stream in one delivery.

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "stream/framecutter.h"

namespace {
constexpr size_t ChunkSizeBytes = 4;
constexpr size_t HeaderBytes = ChunkSizeBytes + 1;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_framecutter: %s\n", what);
        std::abort();
    }
}

class Receiver
{
public:
    Receiver(const QByteArray &stream, qsizetype bound) : stream(stream), bound(bound), cutter(buffer, bound) {}

    void deliver(const QByteArray &chunk)
    {
        for (const QByteArray &image : cutter.cut(chunk)) {
            check(image.size() >= 4, "image shorter than its two markers");
            check(image.startsWith("\xFF\xD8"), "image does not start with FF D8");
            check(image.endsWith("\xFF\xD9"), "image does not end with FF D9");
            const qsizetype at = stream.indexOf(image, previousEnd);
            check(at >= 0, "image not in the stream, or out of order");
            previousEnd = at + image.size();
            images.append(image);
        }
        check(buffer.size() <= bound, "buffer past its bound");
    }

    QList<QByteArray> images;

private:
    const QByteArray &stream;
    const qsizetype bound;
    qsizetype previousEnd = 0;
    QByteArray buffer;
    FrameCutter cutter;
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size <= HeaderBytes)
        return 0;
    const uint8_t *chunkSizes = data;
    const uint8_t boundChoice = data[ChunkSizeBytes];
    const qsizetype bound =
        boundChoice == 0 ? FrameCutter::MaxBufferSize : qsizetype(16) << (boundChoice % 12);
    const QByteArray stream(reinterpret_cast<const char *>(data + HeaderBytes),
                            qsizetype(size - HeaderBytes));

    Receiver chunked(stream, bound);
    qsizetype position = 0;
    for (size_t turn = 0; position < stream.size(); ++turn) {
        const uint8_t chosen = chunkSizes[turn % ChunkSizeBytes];
        const qsizetype length = chosen == 0 ? stream.size() - position
                                             : qMin<qsizetype>(chosen, stream.size() - position);
        chunked.deliver(stream.mid(position, length));
        position += length;
    }

    if (bound == FrameCutter::MaxBufferSize) {
        Receiver whole(stream, bound);
        whole.deliver(stream);
        check(chunked.images == whole.images, "images depend on how the stream was delivered");
    }
    return 0;
}
