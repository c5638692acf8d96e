// SPDX-License-Identifier: MIT
#include "testpattern.h"

#include "jpegencoding.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

// Bounces t back and forth across [0, span].
int bounce(quint64 t, int span)
{
    // With span 10 and t 13, the period is 20 and the phase is 13, which is past 10, so the result
    // is 7. A span of zero or less pins the result to 0.
    if (span <= 0)
        return 0;
    const quint64 period = 2 * quint64(span);
    const int phase = int(t % period);
    return phase <= span ? phase : int(period) - phase;
}

} // namespace

TestPattern::TestPattern(const QSize &size, int quality)
    : size(size), quality(quality)
{
}

QByteArray TestPattern::frame(quint64 number)
{
    return encodeJpeg(render(number), quality);
}

// Each step paints over the ones before it, so the grey corner and the bit strip, painted last,
// stay exactly as painted.
QImage TestPattern::render(quint64 number) const
{
    QImage image(size, QImage::Format_RGB32);
    paintBackground(image, number);
    paintShapes(image, number);
    paintDigits(image, number);
    paintCornerAndStrip(image, number);
    return image;
}

void TestPattern::paintBackground(QImage &image, quint64 number) const
{
    const int width = image.width();
    const int height = image.height();
    // The shift cycles every 256 frames. For number 100 at x 0, red is (0 + 300) & 0xFF = 44.
    const int shift = int(number % 256);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Green depends only on the row and runs from 40 to 199 down the image.
        const int green = 40 + y * 160 / height;
        for (int x = 0; x < width; ++x) {
            const int red = (x * 255 / width + 3 * shift) & 0xFF;
            const int blue = 64 + (((x + shift) ^ y) & 0x7F);
            row[x] = qRgb(red, green, blue);
        }
    }
}

void TestPattern::paintShapes(QImage &image, quint64 number) const
{
    const int width = image.width();
    const int height = image.height();
    // The ball's vertical travel runs from below the grey corner to just above the strip, so the
    // ball never covers either one.
    const int diameter = qMax(8, qMin(width, height) / 4);
    const int top = greyHeight;
    const int bottom = height - height / 8 - diameter;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));

    // A ball bouncing around the free area.
    painter.setBrush(QColor(250, 200, 30));
    // Different speeds of 5 and 3 pixels per frame keep the ball's path from repeating quickly.
    painter.drawEllipse(bounce(number * 5, width - diameter),
                        top + bounce(number * 3, bottom - top), diameter, diameter);

    // A bar turning around the centre.
    painter.translate(width / 2.0, (top + height - height / 8) / 2.0);
    // The bar turns 4 degrees per frame, one full turn every 90 frames; the modulo keeps the angle
    // small for large frame numbers.
    painter.rotate(double(number % 360) * 4.0);
    painter.setBrush(QColor(30, 170, 90));
    const double length = qMin(width, height) * 0.45;
    painter.drawRect(QRectF(-length / 2, -length / 16, length, length / 8));
}

void TestPattern::paintDigits(QImage &image, quint64 number) const
{
    const int width = image.width();
    const int height = image.height();
    const QRectF band(0, greyHeight, width, height - height / 8 - greyHeight);
    const QString text = QString::number(number);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    // The digits start at 70% of the band height and shrink in proportion when they are wider than
    // 90% of the image. For example, a width of 320 gives a limit of 288, and text 400 wide at 100
    // px shrinks to 72 px.
    font.setPixelSize(qMax(8, int(band.height() * 0.7)));
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(text);
    const double widest = width * 0.9;
    if (textWidth > widest)
        font.setPixelSize(qMax(6, int(font.pixelSize() * widest / textWidth)));

    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    // The digits are centred on the ink's bounding box rather than on font metrics, so the visible
    // digits sit in the middle of the band.
    path.translate(band.center() - bounds.center());

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, qMax(2.0, font.pixelSize() / 14.0)));
    painter.setBrush(Qt::white);
    painter.drawPath(path);
}

void TestPattern::paintCornerAndStrip(QImage &image, quint64 number) const
{
    const int width = image.width();
    const int height = image.height();
    QPainter painter(&image);
    // The fill is clamped to the image size for images smaller than the corner.
    painter.fillRect(QRect(0, 0, qMin(greyWidth, width), qMin(greyHeight, height)),
                     QColor(128, 128, 128));

    const int stripTop = height - height / 8;
    const unsigned bits = unsigned(number % 65536);
    for (int cell = 0; cell < stripCells; ++cell) {
        // Integer division spreads the cells across the whole width with no gaps; a width of 320
        // gives 20-pixel cells.
        const int left = cell * width / stripCells;
        const int right = (cell + 1) * width / stripCells - 1;
        // For number 5 (binary 101), cell 15 tests bit 0 and cell 13 tests bit 2, so those two
        // cells are white.
        const bool set = (bits >> (stripCells - 1 - cell)) & 1u;
        painter.fillRect(QRect(QPoint(left, stripTop), QPoint(right, height - 1)),
                         set ? Qt::white : Qt::black);
    }
}
