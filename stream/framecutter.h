// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>

// Cuts complete JPEG images (FF D8 ... FF D9) out of the bytes received.
//
// The end of an image is found by walking its marker segments, so that an
// FF D9 inside a header segment (an EXIF thumbnail, say) does not end it.
// Scanning resumes where the previous call stopped, so the cost per byte
// received does not grow with the length of the buffer.
class FrameCutter
{
public:
    // Several times the largest frame a camera sends: a 1920x1080 JPEG of
    // the highest quality stays under 2 MiB. An image longer than this is
    // dropped, and so is everything in front of a start marker.
    static constexpr qsizetype MaxBufferSize = 8 * 1024 * 1024;

    // A bound other than MaxBufferSize is for tests that reach it quickly.
    explicit FrameCutter(QByteArray &buffer, qsizetype bound = MaxBufferSize);

    // Appends the bytes received and returns the images they complete,
    // oldest first. Afterwards the buffer holds at most `bound` bytes.
    QList<QByteArray> cut(const QByteArray &received);

    // Empties the buffer and forgets the scan state.
    void clear();

private:
    enum class State { SeekingStart, Segments, EntropyData };

    // The next complete image, sharing the buffer's bytes, or an empty array.
    QByteArray nextImage();
    void compact();

    bool walkSegment();
    bool walkEntropyData();
    bool skipToMarker();
    qsizetype imageStartWithin(qsizetype from, qsizetype end, bool mayHoldImages) const;
    void restartAt(qsizetype start);

    QByteArray &buffer;
    const qsizetype bound;
    State state = State::SeekingStart;
    qsizetype imageStart = 0;
    qsizetype scan = 0;
    qsizetype consumed = 0;
    qsizetype imageEnd = -1;
};
