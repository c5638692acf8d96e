// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// A busy test picture: gradients and a few shapes, so that it compresses
// like a camera scene rather than a flat colour.
QImage makeTestPicture(const QSize &size, int seed = 0);

QByteArray makeJpeg(const QSize &size, int seed = 0, int quality = 85);

// The JPEG with an APP1 (EXIF) segment right after FF D8 that holds a whole
// thumbnail JPEG, FF D8 ... FF D9 included.
QByteArray withExifThumbnail(const QByteArray &jpeg);

// The offset of the first marker segment FF code in front of the scan, or -1.
qsizetype jpegSegmentOffset(const QByteArray &jpeg, uchar code);

// The JPEG with its baseline frame header (SOF0) claiming another size.
QByteArray withClaimedSize(QByteArray jpeg, int width, int height);
