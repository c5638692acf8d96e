// SPDX-License-Identifier: MIT
#include "randombytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Seeded once from the global generator; every later draw comes from this private generator.
RandomBytes::RandomBytes()
    : generator(QRandomGenerator::global()->generate())
{
}

QByteArray RandomBytes::raw(qsizetype length)
{
    if (length <= 0)
        return QByteArray();
    // The length is rounded up to whole 32-bit words. For example, 5 bytes draw 2 words, and only
    // their first 5 bytes are copied.
    std::vector<quint32> words(size_t(length + 3) / 4);
    generator.fillRange(words.data(), qsizetype(words.size()));
    QByteArray bytes(length, Qt::Uninitialized);
    std::memcpy(bytes.data(), words.data(), size_t(length));
    return bytes;
}

QByteArray RandomBytes::garbage()
{
    // bounded excludes its upper bound, so the length is 1 to 2048.
    const qsizetype length = qsizetype(generator.bounded(1, 2049));
    QByteArray bytes = raw(length);
    for (char &byte : bytes)
        byte = char(quint8(byte) % 0xD0);
    // The last byte is recorded so that the next entropy or noise call continues the stream
    // correctly. The length is at least 1, so back() exists.
    previous = quint8(bytes.back());
    return bytes;
}

QByteArray RandomBytes::entropy(qsizetype length)
{
    QByteArray bytes = raw(length);
    for (char &byte : bytes) {
        // The byte after an FF becomes 00, and previous takes the value as changed. This holds
        // across calls through previous.
        if (previous == 0xFF)
            byte = 0;
        previous = quint8(byte);
    }
    return bytes;
}

QByteArray RandomBytes::noise(qsizetype length)
{
    QByteArray bytes = raw(length);
    for (char &byte : bytes) {
        // Only an FF D8 pair is broken up, by turning the D8 into D7; FF D9 and other FF pairs
        // pass through.
        if (previous == 0xFF && quint8(byte) == 0xD8)
            byte = char(0xD7);
        previous = quint8(byte);
    }
    return bytes;
}

QList<qsizetype> RandomBytes::cutPoints(qsizetype length)
{
    QList<qsizetype> points;
    if (length < 2)
        return points;
    // Two to five draws, since the upper bound is excluded.
    const int count = int(generator.bounded(2, 6));
    for (int i = 0; i < count; ++i)
        points.append(qsizetype(generator.bounded(quint64(length - 1))) + 1);
    // Sorting and dropping equal draws keeps the cuts increasing, with no empty piece between
    // them.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}
