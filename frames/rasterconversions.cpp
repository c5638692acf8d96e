// SPDX-License-Identifier: MIT
#include "frames/rasterconversions.h"

#include <QImage>
#include <QList>
#include <QtDebug>
#include <QtEndian>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <optional>

namespace {

// An image format whose rows hold 8-bit channels that QImage::pixel()
// returns unchanged, so a whole row converts to the same bytes.
struct RowLayout
{
    // Bytes per pixel in the image's rows: 4 for the 32-bit formats, 3 for the 24-bit ones and 1
    // for gray.
    int channels = 0;
    int colorConversion = -1; // -1: rows already in blue, green, red order
};

// Formats that have no case here go pixel by pixel. RGB32 and ARGB32 take the fast path only on
// little-endian hosts, where each 32-bit word lies in memory as blue, green, red, alpha. ARGB32's
// alpha is dropped.
std::optional<RowLayout> rowLayoutFor(QImage::Format format)
{
    switch (format) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return RowLayout{4, cv::COLOR_BGRA2BGR};
#endif
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        return RowLayout{4, cv::COLOR_RGBA2BGR};
    case QImage::Format_RGB888:
        return RowLayout{3, cv::COLOR_RGB2BGR};
    case QImage::Format_BGR888:
        return RowLayout{3, -1};
    case QImage::Format_Grayscale8:
        return RowLayout{1, cv::COLOR_GRAY2BGR};
    default:
        return std::nullopt;
    }
}

// QImage::pixel() returns a 0xAARRGGBB word for any format, and its low byte is blue. So
// 0xFF102030 writes 0x30, 0x20, 0x10 in that order. Raster rows are stepped by widthStep, which
// skips any row padding.
void copyPixelByPixel(const QImage &image, IplImage *raster)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<uchar *>(raster->imageData) + qsizetype(y) * raster->widthStep;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb colour = image.pixel(x, y);
            row[3 * x] = colour & 0xFF;
            row[3 * x + 1] = (colour >> 8) & 0xFF;
            row[3 * x + 2] = (colour >> 16) & 0xFF;
        }
    }
}

// Entry i is opaque gray with all three channels equal to i, so entry 128 is 0xFF808080 and each
// gray byte shows as its own level.
QList<QRgb> grayColorTable()
{
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u + QRgb(i) * 0x010101u;
    return table;
}

// Packs width bytes from each raster row into consecutive destination rows and drops the raster's
// padding. A width of zero or less writes nothing.
void copyGrayRows(const IplImage *raster, uchar *destination)
{
    if (raster->width <= 0)
        return;
    const auto *source = reinterpret_cast<const uchar *>(raster->imageData);
    for (int y = 0; y < raster->height; ++y) {
        std::memcpy(destination, source, size_t(raster->width));
        source += raster->widthStep;
        destination += raster->width;
    }
}

void expandColourRows(const IplImage *raster, uchar *destination)
{
    // One 4-byte load and store per pixel; the last pixel of a row is copied
    // byte by byte so that no load reaches past the row's samples.
    const quint32 colourBytes = qToLittleEndian(quint32(0x00FFFFFF));
    const int width = raster->width;
    const auto *source = reinterpret_cast<const uchar *>(raster->imageData);
    for (int y = 0; y < raster->height; ++y) {
        if (width > 0) {
            const uchar *in = source;
            uchar *out = destination;
            // Each 4-byte load also picks up the next pixel's first byte, which the mask zeroes in
            // the stored word. The loop stops one pixel short of width, so that extra byte always
            // belongs to the same row.
            for (int x = 1; x < width; ++x) {
                quint32 pixel;
                std::memcpy(&pixel, in, 4);
                pixel &= colourBytes;
                std::memcpy(out, &pixel, 4);
                in += 3;
                out += 4;
            }
            // With a width of 1 the loop above never runs, and only these four bytes are written
            // for the row.
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0;
        }
        source += raster->widthStep;
        // The destination advances 4 bytes a pixel with no padding, while the source advances by
        // widthStep.
        destination += 4 * qsizetype(width);
    }
}

// Every comparison with NaN is false, so a NaN passes both range checks and is caught by isnan
// before the cast to uchar.
template <typename Scaled>
uchar clampToByte(Scaled x)
{
    if (x < 0)
        return 0;
    if (x > 255)
        return 255;
    if (std::isnan(x))
        return 0;
    return uchar(x);
}

struct SampleScale
{
    double rangeLow;
    double rangeHigh;

    // 16-bit samples keep only their high byte and ignore the range, so 0x1234 gives 0x12.
    uchar operator()(quint16 sample) const { return uchar(sample >> 8); }

    uchar operator()(float sample) const
    {
        // A zero-width range becomes a threshold: anything above rangeLow gives 255, anything else
        // 0. This also keeps the line below from dividing by zero.
        if (rangeHigh == rangeLow)
            return sample > rangeLow ? 255 : 0;
        // Maps rangeLow to 0 and rangeHigh to 255. With range [0, 2], the sample 1.0 gives 127.5,
        // which truncates to 127; results outside the range are clamped.
        const float x = float((sample - rangeLow) * 255.0 / (rangeHigh - rangeLow));
        return clampToByte(x);
    }

    uchar operator()(double sample) const
    {
        if (rangeHigh == rangeLow)
            return sample > rangeLow ? 255 : 0;
        const double x = (sample - rangeLow) * 255.0 / (rangeHigh - rangeLow);
        return clampToByte(x);
    }
};

template <typename Sample>
void convertGrayRows(const IplImage *raster, uchar *destination, const SampleScale &scale)
{
    // The row step rounded down to whole samples: a widthStep of 11 with 2-byte samples becomes
    // 10.
    const qsizetype sourceRow = qsizetype(raster->widthStep / int(sizeof(Sample))) * int(sizeof(Sample));
    const auto *source = reinterpret_cast<const uchar *>(raster->imageData);
    for (int y = 0; y < raster->height; ++y) {
        for (int x = 0; x < raster->width; ++x) {
            Sample sample;
            // memcpy reads the sample without assuming that the row is aligned for the sample's
            // type.
            std::memcpy(&sample, source + x * sizeof(Sample), sizeof(Sample));
            *destination++ = scale(sample);
        }
        source += sourceRow;
    }
}

// False, writing nothing, for a combination of depth and channels it does not convert.
bool convertRows(const IplImage *raster, uchar *destination, const SampleScale &scale)
{
    // 8-bit is the only depth converted for 3 channels; any channel count other than 3 or 1 is
    // refused.
    if (raster->depth == IPL_DEPTH_8U && raster->nChannels == 3) {
        expandColourRows(raster, destination);
        return true;
    }
    if (raster->nChannels != 1)
        return false;
    switch (raster->depth) {
    case IPL_DEPTH_8U:
        copyGrayRows(raster, destination);
        return true;
    case IPL_DEPTH_16U:
        convertGrayRows<quint16>(raster, destination, scale);
        return true;
    case IPL_DEPTH_32F:
        convertGrayRows<float>(raster, destination, scale);
        return true;
    case IPL_DEPTH_64F:
        convertGrayRows<double>(raster, destination, scale);
        return true;
    default:
        return false;
    }
}

// The names of the depth codes that some channel count converts.
struct DepthName
{
    int depth;
    const char *name;
};
// A depth missing from this table is reported by its number.
constexpr DepthName DepthNames[] = {
    {IPL_DEPTH_8U, "8U"}, {IPL_DEPTH_16U, "16U"}, {IPL_DEPTH_32F, "32F"}, {IPL_DEPTH_64F, "64F"}};

void reportUnsupported(int depth, int channels)
{
    for (const DepthName &known : DepthNames) {
        if (known.depth == depth) {
            qDebug("IplImageToQImage: image format is not supported : depth=%s and %d channels\n", known.name,
                   channels);
            return;
        }
    }
    qDebug("IplImageToQImage: image format is not supported : depth=%d and %d channels\n", depth, channels);
}

} // namespace

// An empty image writes nothing, so a raster sized for a null image stays as it was created. Both
// Mat headers share existing memory. Because the target already has the right size and type,
// copyTo and cvtColor write straight into the raster's rows.
void QImageToIplImage(const QImage &image, IplImage *raster)
{
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return;

    const std::optional<RowLayout> layout = rowLayoutFor(image.format());
    if (!layout) {
        copyPixelByPixel(image, raster);
        return;
    }
    const cv::Mat source(height, width, CV_8UC(layout->channels), const_cast<uchar *>(image.constBits()),
                         size_t(image.bytesPerLine()));
    cv::Mat target(height, width, CV_8UC3, raster->imageData, size_t(raster->widthStep));
    if (layout->colorConversion < 0)
        source.copyTo(target);
    else
        cv::cvtColor(source, target, layout->colorConversion);
}

// rangeLow and rangeHigh matter only for float and double samples; show passes 0 for both. An
// unsupported raster leaves destination unwritten and is only logged, yet a 1-channel target still
// gets the gray table.
void IplImageToQImage(const IplImage *raster, QImage *target, unsigned char *destination, double rangeLow,
                      double rangeHigh)
{
    const int channels = raster->nChannels;
    const SampleScale scale{rangeLow, rangeHigh};

    if (!convertRows(raster, destination, scale))
        reportUnsupported(raster->depth, channels);

    if (channels == 1)
        target->setColorTable(grayColorTable());
}
