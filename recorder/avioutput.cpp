// SPDX-License-Identifier: MIT
#include "recorder/avioutput.h"

#include <QFile>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {
// Reads four bytes as an unsigned little-endian number, the way RIFF chunk sizes are stored.
quint32 littleEndian32(const char *bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes);
    // The last byte is widened to quint32 before its shift by 24. A uchar promoted to int would
    // push values of 128 and up into the sign bit.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (quint32(b[3]) << 24);
}
}

// The file is closed before the context is freed. avio_closep also takes a context whose file
// never opened, since pb is then null.
void AviOutput::Closer::operator()(AVFormatContext *context) const
{
    avio_closep(&context->pb);
    avformat_free_context(context);
}

AviOutput::AviOutput() = default;
AviOutput::~AviOutput() = default;

int AviOutput::open(const QString &path, const AVCodecParameters &video, const AVRational &frameDuration)
{
    // A file still open is dropped here without its trailer, and the slot count restarts at zero.
    output.reset();
    writtenSlots = 0;
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext *allocated = nullptr;
    int status = avformat_alloc_output_context2(&allocated, nullptr, "avi", name.constData());
    if (status < 0)
        return status;
    // From here on, every early return closes and frees the half-made context through Closer.
    std::unique_ptr<AVFormatContext, Closer> opened(allocated);
    AVStream *stream = avformat_new_stream(opened.get(), nullptr);
    if (!stream)
        return AVERROR(ENOMEM);
    if ((status = avcodec_parameters_copy(stream->codecpar, &video)) < 0)
        return status;
    // One tick of the time base is one slot, so a packet's pts is its slot number; for example,
    // 1/25 gives slots of 40 ms.
    stream->time_base = frameDuration;
    stream->avg_frame_rate = stream->r_frame_rate = av_inv_q(frameDuration);
    if ((status = avio_open(&opened->pb, name.constData(), AVIO_FLAG_WRITE)) < 0)
        return status;
    if ((status = avformat_write_header(opened.get(), nullptr)) < 0)
        return status;
    // The muxer keeps the frame duration as the stream's time base.
    if (av_cmp_q(opened->streams[0]->time_base, frameDuration) != 0)
        return AVERROR(EINVAL);
    // Only a file whose header was written is kept, so isOpen() means the header is on the file.
    output = std::move(opened);
    return 0;
}

bool AviOutput::isOpen() const
{
    return output != nullptr;
}

int AviOutput::write(const unsigned char *data, int size, long long slot)
{
    // Slots only go forward. A slot already written, or any write before open(), is refused.
    if (!output || slot < writtenSlots)
        return AVERROR(EINVAL);
    int status = 0;
    // The muxer fills skipped slots only after the first chunk, and refuses
    // to fill more than 60000 at once.
    constexpr long long MostSkipped = 50000;
    // An empty chunk in slot 0 starts the stream, so that the muxer can fill the gap up to the
    // first frame.
    if (writtenSlots == 0 && slot > 0)
        status = writePacket(nullptr, 0, 0);
    // A large gap is bridged by empty packets. For example, from a fresh file to slot 120000: an
    // empty at 0 (1 written), then empties at 50001 and 100002, then the frame at 120000.
    while (status >= 0 && slot - writtenSlots > MostSkipped)
        status = writePacket(nullptr, 0, writtenSlots + MostSkipped);
    if (status >= 0)
        status = writePacket(data, size, slot);
    return status;
}

int AviOutput::writePacket(const unsigned char *data, int size, long long slot)
{
    // After a failed write (a full disk) the file takes no more frames.
    if (output->pb->error < 0)
        return output->pb->error;
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return AVERROR(ENOMEM);
    // The muxer takes the bytes as they are; they stay ours.
    packet->data = const_cast<unsigned char *>(data);
    packet->size = size;
    packet->stream_index = 0;
    // Only packets with bytes are flagged as key frames; an empty packet is the chunk that repeats
    // the last frame.
    packet->flags = size > 0 ? AV_PKT_FLAG_KEY : 0;
    packet->pts = packet->dts = slot;
    const int status = av_write_frame(output.get(), packet);
    av_packet_free(&packet);
    // The count advances whatever status av_write_frame returned.
    writtenSlots = slot + 1;
    return status;
}

int AviOutput::extendTo(long long slotCount)
{
    if (!output)
        return AVERROR(EINVAL);
    // An empty packet in the last wanted slot pads the stream. With 10 slots written, extendTo(15)
    // writes one empty at slot 14, and the muxer fills 10 to 13.
    return slotCount > writtenSlots ? write(nullptr, 0, slotCount - 1) : 0;
}

long long AviOutput::finishedSizeWith(int size, long long slot) const
{
    if (!output)
        return 0;
    constexpr long long ChunkHeader = 8;
    constexpr long long IndexEntry = 16;
    // Room for one more empty chunk when the file is extended, and for what
    // the trailer rewrites.
    constexpr long long Margin = 1024;
    const long long emptyChunks = std::max(slot - writtenSlots, 0LL);
    // The estimate adds the bytes so far, 8 per empty chunk before the slot, the frame chunk
    // padded to even, the index header, 16 bytes per entry for slot+2 entries, and the margin. At
    // 1000 bytes, 5 slots written and 101 bytes in slot 7: 1000+16+8+102+8+144+1024 = 2302.
    return avio_tell(output->pb) + emptyChunks * ChunkHeader + ChunkHeader + size + (size & 1)
        + ChunkHeader + (slot + 2) * IndexEntry + Margin;
}

int AviOutput::flush()
{
    if (!output)
        return AVERROR(EINVAL);
    avio_flush(output->pb);
    return output->pb->error;
}

int AviOutput::finish()
{
    if (!output)
        return AVERROR(EINVAL);
    // The file is closed and the context dropped even when the trailer fails; the first error is
    // the one returned.
    int status = av_write_trailer(output.get());
    const int closed = avio_closep(&output->pb);
    if (status >= 0)
        status = closed;
    output.reset();
    return status;
}

bool isFinishedAvi(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    qint64 at = 0;
    while (at < size) {
        char header[12];
        if (!file.seek(at) || file.read(header, sizeof header) != sizeof header
            || QByteArray(header, 4) != "RIFF" || QByteArray(header + 8, 4).left(3) != "AVI")
            return false;
        // Each chunk spans its 8-byte header plus its size, padded to even, so a size of 101 moves
        // on 110 bytes.
        at += 8 + littleEndian32(header + 4);
        at += at & 1;
    }
    // An empty file, or one whose last chunk runs past its end, counts as unfinished.
    return at == size && size > 0;
}
