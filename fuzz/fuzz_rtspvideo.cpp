// SPDX-License-Identifier: MIT
// A camera's video on arbitrary input, through the RTSP reader's own loop:
// stream choice, the decoder (H.264, H.265, motion JPEG), the check of the
// picture size and the conversion to the BGR picture. The RTP packets of a
// camera come out of libavformat's depacketizers as these elementary
// streams do out of its raw demuxers.
//
// Input: one byte that chooses the demuxer (h264, hevc, mjpeg), then the stream.

#include <QDateTime>
#include <QImage>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "frames/framesize.h"
#include "stream/rtspreader.h"

namespace {
constexpr int InputBufferSize = 4096;
const char *const Demuxers[] = {"h264", "hevc", "mjpeg"};

struct Input
{
    const uint8_t *data;
    size_t size;
    size_t offset = 0;
};

int readInput(void *opaque, uint8_t *buffer, int size)
{
    auto *input = static_cast<Input *>(opaque);
    const size_t left = input->size - input->offset;
    if (left == 0)
        return AVERROR_EOF;
    const size_t taken = std::min(left, size_t(size));
    std::memcpy(buffer, input->data + input->offset, taken);
    input->offset += taken;
    return int(taken);
}

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_rtspvideo: %s\n", what);
        std::abort();
    }
}

void checkPicture(const QImage &picture)
{
    check(picture.format() == QImage::Format_BGR888, "a picture not in BGR888");
    check(!picture.isNull(), "a null picture");
    check(qint64(picture.width()) * picture.height() * 4 <= DisplayBufferSize, "a picture larger than the display");
    // Every byte of every row is read, so that a short buffer shows.
    unsigned sum = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const uchar *row = picture.constScanLine(y);
        for (int x = 0; x < picture.width() * 3; ++x)
            sum += row[x];
    }
    static volatile unsigned sink;
    sink = sum;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const AVInputFormat *format = av_find_input_format(Demuxers[data[0] % 3]);
    Input input{data + 1, size - 1};
    auto *buffer = static_cast<unsigned char *>(av_malloc(InputBufferSize));
    AVIOContext *io = avio_alloc_context(buffer, InputBufferSize, 0, &input, readInput, nullptr, nullptr);
    AVFormatContext *context = avformat_alloc_context();
    check(buffer && io && context, "out of memory");
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "probesize", "32768", 0);
    if (avformat_open_input(&context, nullptr, format, &options) == 0) {
        const std::atomic<bool> stopping{false};
        RtspReader reader(RtspReader::Settings{}, stopping);
        reader.readVideo(context, [](QImage picture, const QDateTime &) { checkPicture(picture); });
        avformat_close_input(&context);
    } else {
        // A failed open frees the context.
        context = nullptr;
    }
    av_dict_free(&options);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return 0;
}
