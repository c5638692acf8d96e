// SPDX-License-Identifier: MIT
#include "exifframes.h"

#include "jpegencoding.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace {

// A JPEG segment's 16-bit length field counts its own two bytes, so a whole APP1 segment,
// thumbnail included, can hold at most this many bytes.
constexpr int maximumSegmentLength = 65535;

QImage decodeScaled(const QByteArray &jpeg)
{
    // QBuffer needs a non-const array, hence the copy; the reader then decodes straight to a
    // quarter of the width, kept between 16 and 160 pixels: 1920x1080 gives 480, bounded to 160,
    // and a height of 1080*160/1920 = 90.
    QByteArray copy = jpeg;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QSize full = reader.size();
    if (full.isValid() && full.width() > 0) {
        const int width = qBound(16, full.width() / 4, 160);
        const int height = qMax(1, full.height() * width / full.width());
        reader.setScaledSize(QSize(width, height));
    }
    return reader.read();
}

} // namespace

ExifFrames::ExifFrames(FrameSource &frames)
    : frames(frames)
{
}

QByteArray ExifFrames::frame(quint64 number)
{
    return withThumbnail(frames.frame(number));
}

QByteArray ExifFrames::withThumbnail(const QByteArray &jpeg)
{
    // Input without the FF D8 start, or that cannot be decoded, is returned unchanged.
    if (!jpeg.startsWith("\xFF\xD8"))
        return jpeg;
    QImage thumbnail = decodeScaled(jpeg);
    if (thumbnail.isNull())
        return jpeg;

    QByteArray thumbnailBytes;
    // Quality steps 70, 50, 30, 10 and then stays at 10, each later try halving the picture, until
    // thumbnail plus EXIF overhead fits one segment.
    for (int quality = 70;; quality -= 20) {
        thumbnailBytes = encodeJpeg(thumbnail, qMax(quality, 10));
        if (thumbnailBytes.size() + ExifThumbnailOverhead <= maximumSegmentLength)
            break;
        if (quality <= 10)
            thumbnail = thumbnail.scaled(thumbnail.size() / 2);
    }

    return insertExifThumbnail(jpeg, thumbnailBytes);
}
