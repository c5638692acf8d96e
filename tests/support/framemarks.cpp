// SPDX-License-Identifier: MIT
#include "framemarks.h"

#include <QImage>
#include <QRect>
#include <QStringList>
#include <QTime>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int StripCells = 16;
// The camera keeps this corner plain grey; the stamp reaches a little past it.
const QRect Corner(0, 0, 144, 48);
// Below the time stamp and above the digits the corner is plain mid-grey.
const QRect PlainCorner(2, 36, 136, 10);
constexpr int SecondsPerDay = 24 * 60 * 60;

// Integer mean of the grey values over the area, both bounds included; -1 for an empty area.
int meanGrey(const QImage &image, const QRect &area)
{
    int sum = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            sum += qGray(image.pixel(x, y));
            ++count;
        }
    }
    return count ? sum / count : -1;
}

// The corner of a raster on which the viewer has drawn this time.
cv::Mat stampedCorner(const QTime &time)
{
    // A grey 128 canvas the size of Corner, on which the stamp is drawn as the viewer draws it.
    cv::Mat corner(Corner.height(), Corner.width(), CV_8UC3, cv::Scalar(128, 128, 128));
    const std::string text = time.toString(Qt::TextDate).toLatin1().toStdString();
    // Without antialiasing (LINE_8), each pixel is either the exact stamp colour or grey; the
    // first channel is blue in OpenCV's channel order.
    cv::putText(corner, text, cv::Point(0, 30), cv::FONT_HERSHEY_COMPLEX, 1.0,
                cv::Scalar(255, 0, 0, 0), 1, cv::LINE_8, false);
    return corner;
}

bool matchesStamp(const QImage &picture, const cv::Mat &corner)
{
    for (int y = 0; y < corner.rows; ++y) {
        for (int x = 0; x < corner.cols; ++x) {
            const cv::Vec3b drawn = corner.at<cv::Vec3b>(y, x);
            const bool stamped = drawn == cv::Vec3b(255, 0, 0);
            // A pixel fails either way: stamped but not pure blue in the picture, or pure blue
            // where nothing was stamped.
            if (stamped != (picture.pixel(x, y) == qRgb(0, 0, 255)))
                return false;
        }
    }
    return true;
}

} // namespace

int readFrameNumber(const QImage &picture)
{
    const int width = picture.width();
    const int height = picture.height();
    // At least 4 pixels per cell and 64 rows, enough room for the 5-by-5 samples below.
    if (width < StripCells * 4 || height < 64)
        return -1;
    const int corner = meanGrey(picture, PlainCorner);
    if (corner < 108 || corner > 148)
        return -1;
    // The middle of the bottom eighth: for 240 rows, 240 - 15 = 225, within rows 210 to 239.
    const int middle = height - height / 16;
    int number = 0;
    for (int cell = 0; cell < StripCells; ++cell) {
        // For width 320, cell 0 spans x 0 to 19, its centre is 9, and the sample covers x 7 to 11.
        const int left = cell * width / StripCells;
        const int right = (cell + 1) * width / StripCells - 1;
        const int centre = (left + right) / 2;
        const int grey = meanGrey(picture, QRect(centre - 2, middle - 2, 5, 5));
        // Above 185 is a 1 bit and below 70 a 0 bit; anything between means the picture is not one
        // of the camera's.
        if (grey > 185)
            number |= 1 << (StripCells - 1 - cell);
        else if (grey >= 70)
            return -1;
    }
    return number;
}

int countStampPixels(const QImage &picture)
{
    int count = 0;
    const QRect area = Corner.intersected(picture.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            // Looser than matchesStamp because JPEG blurs pure blue: a pixel needs blue of at
            // least 160, and 60 more than both red and green.
            if (qBlue(pixel) >= 160 && qBlue(pixel) - qMax(qRed(pixel), qGreen(pixel)) >= 60)
                ++count;
        }
    }
    return count;
}

bool hasTimeStamp(const QImage &picture, const QTime &earliest, const QTime &latest)
{
    if (!picture.rect().contains(Corner))
        return false;
    // Wraps past midnight: from 23:59:58 to 00:00:01, secsTo gives -86397, plus 86400 is 3, so
    // four seconds are tried.
    const int seconds = (earliest.secsTo(latest) + SecondsPerDay) % SecondsPerDay;
    const QTime first(earliest.hour(), earliest.minute(), earliest.second());
    for (int offset = 0; offset <= seconds; ++offset) {
        if (matchesStamp(picture, stampedCorner(first.addSecs(offset))))
            return true;
    }
    return false;
}

QString listed(const QList<int> &numbers)
{
    QStringList texts;
    for (int number : numbers)
        texts.append(QString::number(number));
    return texts.join(u' ');
}
