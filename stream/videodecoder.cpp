// SPDX-License-Identifier: MIT
#include "stream/videodecoder.h"

#include <QSize>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "frames/framedecoder.h"
#include "frames/framesize.h"

// The deleters take the pointer by value because the FFmpeg free functions null the pointer they
// are given.
void VideoDecoder::CodecContextDeleter::operator()(AVCodecContext *context) const
{
    avcodec_free_context(&context);
}

void VideoDecoder::FrameDeleter::operator()(AVFrame *frame) const
{
    av_frame_free(&frame);
}

void VideoDecoder::ScalerDeleter::operator()(SwsContext *scaler) const
{
    sws_freeContext(scaler);
}

// Defaulted here, where the deleters' definitions are visible to the unique_ptr members.
VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::isSupported(AVCodecID codec)
{
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_MJPEG;
}

bool VideoDecoder::open(const AVCodecParameters *parameters)
{
    // Reset first, so a failed open leaves no decoder and decode() returns at once.
    codec.reset();
    if (!isSupported(parameters->codec_id))
        return false;
    const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        return false;
    codec.reset(avcodec_alloc_context3(decoder));
    frame.reset(av_frame_alloc());
    if (!codec || !frame || avcodec_parameters_to_context(codec.get(), parameters) < 0) {
        codec.reset();
        return false;
    }
    // Each picture as soon as it decodes: no frame threads, whose pipeline
    // holds pictures back, and no reordering delay.
    codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    codec->thread_count = 1;
    // libavcodec itself rejects pictures larger than this; convert() checks the size again.
    codec->max_pixels = MaxSourcePixels;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        codec.reset();
        return false;
    }
    return true;
}

void VideoDecoder::decode(const AVPacket *packet, const PictureHandler &take)
{
    // A packet the decoder rejects is dropped without an error.
    if (!codec || avcodec_send_packet(codec.get(), packet) < 0)
        return;
    // Drains every picture this packet completes; the loop ends when the decoder needs more input.
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
        convert(frame.get(), take);
        // The one frame is reused, so it is emptied before the next receive.
        av_frame_unref(frame.get());
    }
}

void VideoDecoder::convert(const AVFrame *decoded, const PictureHandler &take)
{
    // The product is taken in 64 bits, since width times height can overflow int.
    if (decoded->width <= 0 || decoded->height <= 0
        || qint64(decoded->width) * decoded->height > MaxSourcePixels)
        return;
    const QSize size = decodedSizeFor(QSize(decoded->width, decoded->height));
    // Reused while the stream's size and pixel format stay; a change makes a new one.
    scaler.reset(sws_getCachedContext(scaler.release(), decoded->width, decoded->height,
                                      AVPixelFormat(decoded->format), size.width(), size.height(),
                                      AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return;
    QImage picture(size, QImage::Format_BGR888);
    if (picture.isNull())
        return;
    // BGR24 is packed into one plane, so only the first row pointer and stride are used.
    uint8_t *const rows[4] = {picture.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(picture.bytesPerLine()), 0, 0, 0};
    // sws_scale returns the number of rows it wrote; a picture with fewer rows than the target
    // height is dropped.
    if (sws_scale(scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, rows, strides)
        != size.height())
        return;
    take(std::move(picture));
}
