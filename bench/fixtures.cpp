// SPDX-License-Identifier: MIT
#include "fixtures.h"

#include "jpegencoding.h"

#include <QPainter>
#include <QRandomGenerator>

QImage busyPicture(const QSize &size, quint32 seed)
{
    // Seeded, so the same size and seed draw the same picture, shape for shape and noise for
    // noise.
    QRandomGenerator random(seed);
    const int width = size.width();
    const int height = size.height();
    QImage picture(size, QImage::Format_RGB32);

    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0.0, QColor(40, 70, 140));
    sky.setColorAt(0.5, QColor(180, 170, 120));
    sky.setColorAt(1.0, QColor(60, 110, 50));
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    // A value from 0 to range - 1, drawn from the seeded generator.
    const auto coordinate = [&](int range) { return int(random.bounded(range)); };
    const auto colour = [&] { return QColor(coordinate(256), coordinate(256), coordinate(256)); };
    for (int i = 0; i < 10; ++i) {
        painter.setPen(QPen(colour(), 1 + coordinate(3)));
        painter.setBrush(colour());
        // Each box is at least a sixteenth of each side, plus up to a fifth more, and may reach
        // past the picture's edge.
        const QRect box(coordinate(width), coordinate(height), width / 16 + coordinate(width / 5),
                        height / 16 + coordinate(height / 5));
        if (i % 2 == 0)
            painter.drawEllipse(box);
        else
            painter.drawRect(box);
    }
    for (int i = 0; i < 4; ++i) {
        painter.setPen(QPen(colour(), 1));
        painter.drawLine(coordinate(width), coordinate(height), coordinate(width), coordinate(height));
    }
    painter.end();

    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Noise from -2 to +2, the same for all three channels of a pixel, with each channel
            // clamped to 0..255.
            const int noise = int(random.bounded(5)) - 2;
            const auto add = [noise](int channel) { return qBound(0, channel + noise, 255); };
            row[x] = qRgb(add(qRed(row[x])), add(qGreen(row[x])), add(qBlue(row[x])));
        }
    }
    return picture;
}

std::vector<QByteArray> busyJpegFrames(const QSize &size, int count, int quality)
{
    std::vector<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(encodeJpeg(busyPicture(size, quint32(1000 + i)), quality));
    return frames;
}

namespace {
constexpr int MarkBits = 16;

QRect markCell(const QSize &size, int bit)
{
    // The bottom eighth of the height. The integer division by MarkBits makes the cells tile the
    // width without gaps. At 320x240, bit 3 covers x 60 to 79, rows 210 to 239.
    const int top = size.height() - size.height() / 8;
    const int left = bit * size.width() / MarkBits;
    const int right = (bit + 1) * size.width() / MarkBits;
    return QRect(left, top, right - left, size.height() - top);
}
}

std::vector<QByteArray> markedJpegFrames(const QSize &size, int count, int quality)
{
    std::vector<QImage> scenes;
    // Four scenes are drawn once and cycled, so frames differ in content while only four busy
    // pictures are painted.
    for (int i = 0; i < 4; ++i)
        scenes.push_back(busyPicture(size, quint32(1000 + i)));
    std::vector<QByteArray> frames;
    for (int number = 0; number < count; ++number) {
        QImage picture = scenes[size_t(number) % scenes.size()];
        QPainter painter(&picture);
        for (int bit = 0; bit < MarkBits; ++bit) {
            // Most significant bit first, in the leftmost cell. Number 5 makes the two cells at
            // bits 13 and 15 white and the others black. 16 cells hold numbers up to 65535.
            const bool set = (number >> (MarkBits - 1 - bit)) & 1;
            painter.fillRect(markCell(size, bit), set ? Qt::white : Qt::black);
        }
        painter.end();
        frames.push_back(encodeJpeg(picture, quality));
    }
    return frames;
}

int frameMark(const QImage &picture)
{
    if (picture.isNull())
        return -1;
    int number = 0;
    for (int bit = 0; bit < MarkBits; ++bit) {
        const QPoint centre = markCell(picture.size(), bit).center();
        // Only the centre pixel of each cell is read, so the edges that scaling or JPEG blurs do
        // not count.
        const int level = qGray(picture.pixel(centre));
        // A middle grey means the cell cannot be read as black or white, so the whole mark is
        // rejected rather than misread.
        if (level > 64 && level < 192)
            return -1;
        number = (number << 1) | (level >= 192 ? 1 : 0);
    }
    return number;
}
