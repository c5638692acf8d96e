// SPDX-License-Identifier: MIT
#include "imagedifference.h"

#include <QImage>

ImageDifference compareImages(const QImage &one, const QImage &other, int firstRow, int lastRow)
{
    ImageDifference difference;
    // Different sizes give the largest values; for 320x240 against 640x480, that is 307200
    // differing pixels.
    if (one.size() != other.size()) {
        difference.mean = 255;
        difference.largest = 255;
        difference.differingPixels = qMax(one.width() * one.height(), other.width() * other.height());
        return difference;
    }
    // RGB32 lets each scan line be read as an array of QRgb.
    const QImage left = one.convertToFormat(QImage::Format_RGB32);
    const QImage right = other.convertToFormat(QImage::Format_RGB32);
    // A lastRow of -1 or one past the end means the last row; a negative firstRow starts at 0.
    const int last = lastRow < 0 ? left.height() - 1 : qMin(lastRow, left.height() - 1);
    double sum = 0;
    qint64 pixels = 0;
    for (int y = qMax(0, firstRow); y <= last; ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x, ++pixels) {
            const int red = qAbs(qRed(a[x]) - qRed(b[x]));
            const int green = qAbs(qGreen(a[x]) - qGreen(b[x]));
            const int blue = qAbs(qBlue(a[x]) - qBlue(b[x]));
            const int largest = qMax(red, qMax(green, blue));
            sum += red + green + blue;
            difference.largest = qMax(difference.largest, largest);
            // A pixel counts once, when its largest channel difference is over Noticeable.
            if (largest > ImageDifference::Noticeable)
                ++difference.differingPixels;
        }
    }
    // Averaged over every channel: one pixel differing by 30 in red only gives 10, and no rows at
    // all give 0.
    difference.mean = pixels ? sum / (3.0 * double(pixels)) : 0;
    return difference;
}
