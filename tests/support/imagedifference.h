// SPDX-License-Identifier: MIT
#pragma once

class QImage;

// How two pictures differ, channel by channel, over the rows from firstRow
// through lastRow (-1: the last). Pictures of different sizes differ in
// every pixel as much as they can.
struct ImageDifference
{
    // A channel that differs by more than this makes a differing pixel.
    static constexpr int Noticeable = 48;

    double mean = 0;        // mean absolute difference of a channel
    int largest = 0;        // the largest difference of one channel
    int differingPixels = 0;
};

ImageDifference compareImages(const QImage &one, const QImage &other, int firstRow = 0, int lastRow = -1);
