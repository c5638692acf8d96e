// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// A camera's compressed video (H.264, H.265 or motion JPEG) decoded by
// libavcodec into BGR pictures (QImage::Format_BGR888) of the size the
// display takes: as decoded when the 32-bit pixels fit the display buffer,
// else scaled by libswscale to fit within 320x240 with the aspect ratio kept.
// Pictures of more than MaxSourcePixels are refused by the decoder itself.
class VideoDecoder
{
public:
    using PictureHandler = std::function<void(QImage picture)>;

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    static bool isSupported(AVCodecID codec);

    // Opens the decoder for a stream's codec and parameters; false when the
    // codec is not one of the three or libavcodec cannot open it.
    bool open(const AVCodecParameters *parameters);

    // Decodes one packet and hands over each picture it completes. Damaged
    // or refused data gives no picture and is not an error: the decoder
    // takes the next packet as it comes.
    void decode(const AVPacket *packet, const PictureHandler &take);

private:
    void convert(const AVFrame *frame, const PictureHandler &take);

    struct CodecContextDeleter
    {
        void operator()(AVCodecContext *context) const;
    };
    struct FrameDeleter
    {
        void operator()(AVFrame *frame) const;
    };
    struct ScalerDeleter
    {
        void operator()(SwsContext *scaler) const;
    };

    std::unique_ptr<AVCodecContext, CodecContextDeleter> codec;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<SwsContext, ScalerDeleter> scaler;
};
