// SPDX-License-Identifier: MIT
#include "testpictures.h"

#include <QColor>
#include <QPainter>

#include "jpegencoding.h"

QImage makeTestPicture(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Red rises from left to right and green from top to bottom, while blue follows x XOR y.
        // The seed shifts the three channels by seed, 2·seed and 3·seed mod 256. At width 100, x =
        // 50 gives red 50·255/100 = 127 plus seed.
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb((x * 255 / qMax(1, size.width()) + seed) & 0xFF,
                          (y * 255 / qMax(1, size.height()) + 2 * seed) & 0xFF,
                          ((x ^ y) + 3 * seed) & 0xFF);
    }
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 240, 40));
    // A yellow ellipse and a green rectangle are drawn over the gradients, giving the picture
    // edges.
    painter.drawEllipse(QRect(size.width() / 4, size.height() / 4, size.width() / 3, size.height() / 3));
    painter.setBrush(QColor(20, 160, 60));
    painter.drawRect(QRect(size.width() / 2, size.height() / 2, size.width() / 4, size.height() / 5));
    return image;
}

QByteArray makeJpeg(const QSize &size, int seed, int quality)
{
    return encodeJpeg(makeTestPicture(size, seed), quality);
}

QByteArray withExifThumbnail(const QByteArray &jpeg)
{
    // The thumbnail is a 40x30 test picture with seed 7 at quality 60.
    return insertExifThumbnail(jpeg, makeJpeg(QSize(40, 30), 7, 60));
}

qsizetype jpegSegmentOffset(const QByteArray &jpeg, uchar code)
{
    // Starts after FF D8 at offset 2. The loop needs the 4 bytes of marker and length before it
    // can read them.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar found = uchar(jpeg[at + 1]);
        if (found == code)
            return at;
        // Scan data follows SOS (FF DA), where markers are no longer laid out as segments.
        if (found == 0xDA)
            return -1;
        // The length counts itself but not the marker: a segment at 2 with length 16 is followed
        // by the next at 20.
        at += 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
    }
    return -1;
}

QByteArray withClaimedSize(QByteArray jpeg, int width, int height)
{
    // In SOF0 the marker (2 bytes), length (2) and precision (1) come first, so the height is at
    // +5..+6 and the width at +7..+8, big-endian. A width of 640 becomes 0x02 0x80.
    const qsizetype frame = jpegSegmentOffset(jpeg, 0xC0);
    Q_ASSERT(frame > 0);
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}
