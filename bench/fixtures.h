// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <vector>

// A busy scene, the same for the same size and seed: gradients, shapes,
// lines and sensor-like noise, so that it compresses like a camera picture.
QImage busyPicture(const QSize &size, quint32 seed);


// count different busy frames of one size, JPEG at the given quality.
std::vector<QByteArray> busyJpegFrames(const QSize &size, int count, int quality = 85);

// count busy frames numbered 0 to count - 1: the number is drawn as 16
// black or white cells across the bottom eighth of the picture.
std::vector<QByteArray> markedJpegFrames(const QSize &size, int count, int quality = 85);

// The number drawn into a marked frame, at any scale; -1 when unreadable.
int frameMark(const QImage &picture);
