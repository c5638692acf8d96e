// SPDX-License-Identifier: MIT
#include "recorder/avivideowriter.h"

#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/rational.h>
}

namespace {
constexpr int JpegQuality = 85;
}

bool encodeVideoFrame(cv::InputArray image, std::vector<uchar> &jpeg)
{
    // The JPEG quality is on OpenCV's 0 to 100 scale.
    return cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, JpegQuality});
}

AviVideoWriter::AviVideoWriter(const QString &path, double framesPerSecond, const cv::Size &frameSize)
    : frameSize(frameSize)
{
    // On allocation failure the writer stays closed, which isOpened() then reports.
    AVCodecParameters *video = avcodec_parameters_alloc();
    if (!video)
        return;
    video->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codec_id = AV_CODEC_ID_MJPEG;
    // The MJPG tag is the fourcc written into the AVI stream header.
    video->codec_tag = MKTAG('M', 'J', 'P', 'G');
    video->width = frameSize.width;
    video->height = frameSize.height;
    video->bits_per_coded_sample = 24;
    // The frame rate becomes a fraction with terms of at most 1000, then is inverted into the slot
    // duration; 25 gives 1/25. A failed open shows only through isOpened().
    output.open(path, *video, av_inv_q(av_d2q(framesPerSecond, 1000)));
    avcodec_parameters_free(&video);
}

AviVideoWriter::~AviVideoWriter()
{
    release();
}

bool AviVideoWriter::isOpened() const
{
    return output.isOpen();
}

void AviVideoWriter::write(cv::InputArray image)
{
    // Frames that do not match the size or the 8-bit 3-channel type are dropped without notice.
    if (!output.isOpen() || image.size() != frameSize || image.type() != CV_8UC3)
        return;
    if (encodeVideoFrame(image, jpeg))
        writeEncoded(jpeg, output.nextSlot());
}

bool AviVideoWriter::writeEncoded(const std::vector<uchar> &frame, long long slot)
{
    // Each frame is flushed so it reaches the system, and the short-circuit skips the flush when
    // the write failed.
    return output.write(frame.data(), int(frame.size()), slot) >= 0 && output.flush() >= 0;
}

long long AviVideoWriter::finishedSizeWith(const std::vector<uchar> &frame, long long slot) const
{
    return output.finishedSizeWith(int(frame.size()), slot);
}

long long AviVideoWriter::slotsWithin(long long bytes) const
{
    if (!output.isOpen())
        return 0;
    // The finished size grows with the slots: the most that stay within.
    long long fits = output.nextSlot();
    // The search starts at the slots already written and doubles the bound until it no longer
    // fits. A count n fits when an empty chunk in slot n-1 keeps the finished size within bytes.
    long long over = fits + 1;
    while (output.finishedSizeWith(0, over - 1) <= bytes) {
        fits = over;
        over *= 2;
    }
    // The gap is then halved. With 10 written, 25 fitting and 26 not: over goes 11, 22, 44, then
    // 33, 27, 26, while fits ends at 25.
    while (over - fits > 1) {
        const long long middle = fits + (over - fits) / 2;
        if (output.finishedSizeWith(0, middle - 1) <= bytes)
            fits = middle;
        else
            over = middle;
    }
    return fits;
}

bool AviVideoWriter::extendTo(long long slotCount)
{
    return output.extendTo(slotCount) >= 0 && output.flush() >= 0;
}

bool AviVideoWriter::finish()
{
    // A closed writer reports false; an open one is closed by finish() whatever its result.
    return output.isOpen() && output.finish() >= 0;
}

void AviVideoWriter::release()
{
    // Errors from finishing are dropped here.
    if (output.isOpen())
        output.finish();
}
